// The pendulite executable: the Linux platform behind the agent.
#include <memory>

#include "http/curl_http_client.hpp"
#include "linux/gio_url_opener.hpp"
#include "linux/glib_event_loop.hpp"
#include "linux/headless_main_window.hpp"
#include "linux/linux_app_queries.hpp"
#include "linux/linux_system_info.hpp"
#include "linux/secret_service_credential_store.hpp"
#include "linux/x11_window_system.hpp"
#include "startup.hpp"

int main() {
  using namespace pendulite;
  GlibEventLoop loop;
  HeadlessMainWindow window;
  GioUrlOpener browser;
  LinuxSystemInfo system;
  SystemClock clock;
  SecretServiceCredentialStore credentials;
  Platform platform{loop, window, browser, system, clock, credentials, nullptr};
  platform.make_http_client = [&platform] {
    return std::make_shared<CurlHttpClient>(CurlHttpLimits{}, platform.shutdown.get_token());
  };
  auto windows = std::make_shared<X11WindowSystem>();
  platform.windows = windows;
  platform.apps = std::make_shared<LinuxAppQueries>(windows);
  // run_agent has joined every worker it started: an ordinary return is safe.
  return run_agent(platform);
}
