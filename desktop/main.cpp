// The pendulite executable: the Linux platform behind the agent.
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "http/curl_http_client.hpp"
#include "linux/gio_url_opener.hpp"
#include "linux/glib_event_loop.hpp"
#include "linux/headless_main_window.hpp"
#include "linux/linux_app_queries.hpp"
#include "linux/linux_system_info.hpp"
#include "linux/secret_service_credential_store.hpp"
#include "linux/sni_tray_icon.hpp"
#include "linux/x11_global_shortcuts.hpp"
#include "linux/x11_window_system.hpp"
#include "linux/xdg_login_start.hpp"
#include "startup.hpp"

int main() {
  using namespace pendulite;
  GlibEventLoop loop;
  HeadlessMainWindow window;
  GioUrlOpener browser;
  LinuxSystemInfo system;
  SystemClock clock;
  SecretServiceCredentialStore credentials;
  Platform platform{
      loop, window, browser, system, clock, credentials, [] { return std::make_shared<CurlHttpClient>(); }};
  auto windows = std::make_shared<X11WindowSystem>();
  platform.windows = windows;
  platform.apps = std::make_shared<LinuxAppQueries>(windows);
  SniTrayIcon tray;
  platform.tray = &tray;
  X11GlobalShortcuts shortcuts;
  platform.shortcuts = &shortcuts;
  std::optional<XdgLoginStart> login_start;
  if (auto found = XdgLoginStart::for_this_user()) {
    login_start.emplace(std::move(*found));
    platform.login_start = &*login_start;
  }
  // The build puts the window icon beside the executable.
  std::error_code ec;
  if (auto executable = std::filesystem::read_symlink("/proc/self/exe", ec); !ec) {
    platform.window_icon = executable.parent_path() / "pendulite-icon.svg";
  }
  const int code = run_agent(platform);
  // Worker threads are still running and are never joined; leave without destroying what they use.
  std::fflush(nullptr);
  std::_Exit(code);
}
