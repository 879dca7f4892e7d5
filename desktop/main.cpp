// The pendulite executable: the Linux platform behind the agent.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "http/curl_http_client.hpp"
#include "linux/gio_url_opener.hpp"
#include "linux/glib_event_loop.hpp"
#include "linux/linux_app_queries.hpp"
#include "linux/linux_system_info.hpp"
#include "linux/secret_service_credential_store.hpp"
#include "linux/window_process_main_window.hpp"
#include "linux/x11_window_system.hpp"
#include "startup.hpp"

namespace {

// A build setting; tests shorten it with their own switch so they need not wait two minutes.
std::chrono::milliseconds window_hidden_lifetime() {
  if (const char* test_ms = std::getenv("PENDULITE_TEST_WINDOW_HIDDEN_MS")) {
    return std::chrono::milliseconds(std::strtoll(test_ms, nullptr, 10));
  }
  return std::chrono::seconds(PENDULITE_WINDOW_HIDDEN_SECONDS);
}

}  // namespace

int main() {
  using namespace pendulite;
  GlibEventLoop loop;
  WindowProcessMainWindow window(loop, WindowProcessOptions{.executable = window_executable_beside_self(),
                                                            .hidden_lifetime = window_hidden_lifetime()});
  GioUrlOpener browser;
  LinuxSystemInfo system;
  SystemClock clock;
  SecretServiceCredentialStore credentials;
  Platform platform{
      loop, window, browser, system, clock, credentials, [] { return std::make_shared<CurlHttpClient>(); }};
  auto windows = std::make_shared<X11WindowSystem>();
  platform.windows = windows;
  platform.apps = std::make_shared<LinuxAppQueries>(windows);
  const int code = run_agent(platform);
  // Worker threads are still running and are never joined; leave without destroying what they use.
  std::fflush(nullptr);
  std::_Exit(code);
}
