// The pendulite executable: the Linux platform behind the agent.
#include <malloc.h>
#include <unistd.h>
#include <chrono>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "build_config.hpp"
#include "command_line.hpp"
#include "crash/crash_handler_wiring.hpp"
#include "crash/crash_report.hpp"
#include "crash/crash_settings.hpp"
#include "crash/page_scripts.hpp"
#include "http/curl_http_client.hpp"
#include "linux/companion_files.hpp"
#include "linux/dw_symbolizer.hpp"
#include "linux/gio_url_opener.hpp"
#include "linux/glib_event_loop.hpp"
#include "linux/gnome_shell_shortcuts.hpp"
#include "linux/gnome_window_system.hpp"
#include "linux/kglobalaccel_shortcuts.hpp"
#include "linux/linux_app_queries.hpp"
#include "linux/linux_crash_handler.hpp"
#include "linux/linux_system_info.hpp"
#include "linux/secret_service_credential_store.hpp"
#include "linux/session_choice.hpp"
#include "linux/sni_tray_icon.hpp"
#include "linux/wayland_window_system.hpp"
#include "linux/window_process_main_window.hpp"
#include "linux/x11_global_shortcuts.hpp"
#include "linux/x11_window_system.hpp"
#include "linux/xdg_login_start.hpp"
#include "startup.hpp"
#include "thread/agent_thread.hpp"
#include "updates/package_install.hpp"
#include "updates/restart.hpp"

namespace {

// A build setting; tests shorten it with their own switch so they need not wait two minutes.
std::chrono::milliseconds window_hidden_lifetime() {
  if (const char* test_ms = std::getenv("PENDULITE_TEST_WINDOW_HIDDEN_MS")) {
    return std::chrono::milliseconds(std::strtoll(test_ms, nullptr, 10));
  }
  return std::chrono::seconds(PENDULITE_WINDOW_HIDDEN_SECONDS);
}

// Crash reporting starts before anything else, so that a failure of start-up is reported too.
// Reports left by an earlier run go out in the background; a start never waits for them, and an exit
// waits at most about a second: the sender's HTTP gives up once `exiting` is requested.
// Gives the database the reporter sends to, or none when reporting is off.
std::optional<std::string> start_crash_reporter(const pendulite::SystemInfo& system, std::stop_token exiting,
                                                std::jthread& sender) {
  using namespace pendulite;
  auto database = crash_database(std::getenv(kCrashDatabaseVariable));
  if (!database) return std::nullopt;
  auto logs = system.log_folder();
  if (!logs) {
    std::fprintf(stderr, "pendulite: crash reporting is off: %s\n", logs.error().c_str());
    return std::nullopt;
  }
  const auto folder = logs->parent_path() / "crashes";
  if (auto installed = LinuxCrashHandler::install(folder, {*database, "Pendulite", build::kVersion}); !installed) {
    std::fprintf(stderr, "pendulite: crash reporting is off: %s\n", installed.error().c_str());
    return std::nullopt;
  }
  sender = start_thread("crash sender", [folder, exiting] {
    CurlHttpClient http(CurlHttpLimits{}, exiting);
    DwSymbolizer symbolizer;
    (void)send_pending_crash_reports(folder, http, build::kCrashReportUrl, [&](const CrashFrame& frame) {
      return symbolizer.symbolize(frame.module, frame.offset);
    });
  });
  return database;
}

// The agent from start to its orderly end; every part of it is gone when this returns. Sets
// `restart` when the agent is to continue as the version an update put in place.
int run_pendulite(std::filesystem::path& restart) {
  using namespace pendulite;
  LinuxSystemInfo system;
  std::stop_source exiting;
  std::jthread crash_sender;
  const auto crash_database = start_crash_reporter(system, exiting.get_token(), crash_sender);
  GlibEventLoop loop;
  // The window's process gone, what it cost the agent (its snapshot, the link's buffers, what the page
  // asked for) goes back to the system at once rather than at the tick's next half-minute.
  WindowProcessOptions window_options{.executable = window_executable_beside_self(),
                                      .hidden_lifetime = window_hidden_lifetime(),
                                      .process_ended = [] { ::malloc_trim(0); }};
  // The page's uncaught errors are reported only while the reporter runs.
  if (crash_database)
    window_options.page_scripts.push_back(page_hook_script(*crash_database, "Pendulite", build::kVersion));
  WindowProcessMainWindow window(loop, std::move(window_options));
  GioUrlOpener browser;
  window.set_open_url_handler([&browser](const std::string& url) {
    // The address may carry what the user would not want in a log; only the failure is said.
    if (auto opened = browser.open_url(url); !opened) {
      std::fprintf(stderr, "pendulite: the browser could not open the address: %s\n", opened.error().c_str());
    }
  });
  SystemClock clock;
  SecretServiceCredentialStore credentials;
  Platform platform{loop, window, browser, system, clock, credentials, nullptr};
  // The upload's request and answer, the roll-up and the timer's refresh leave free chunks between
  // live ones every half minute; glibc keeps those pages dirty until asked to return them.
  platform.hooks.release_free_memory = [] { ::malloc_trim(0); };
  platform.make_http_client = [&platform] {
    return std::make_shared<CurlHttpClient>(CurlHttpLimits{}, platform.shutdown.get_token());
  };
  // Capture goes through the desktop's own window list where the session offers one the agent can read.
  const SessionChoice session = choose_session(probe_session(own_executable()));
  for (const std::string& notice : session.notices) std::fprintf(stderr, "%s\n", notice.c_str());
  platform.capture_note = session.window_note;
  if (session.backend == CaptureBackend::Gnome) {
    auto windows = std::make_shared<GnomeWindowSystem>();
    platform.windows = windows;
    platform.apps = std::make_shared<LinuxAppQueries>(windows);
  } else if (session.backend != CaptureBackend::X11) {
    auto windows = std::make_shared<WaylandWindowSystem>();
    platform.windows = windows;
    platform.apps = std::make_shared<LinuxAppQueries>(windows);
  } else {
    auto windows = std::make_shared<X11WindowSystem>();
    platform.windows = windows;
    platform.apps = std::make_shared<LinuxAppQueries>(windows);
  }
  SniTrayIcon tray;
  platform.tray = &tray;
  std::optional<GnomeShellShortcuts> gnome_shortcuts;
  std::optional<KGlobalAccelShortcuts> kde_shortcuts;
  std::optional<X11GlobalShortcuts> x11_shortcuts;
  if (session.shortcuts == ShortcutService::KGlobalAccel) {
    kde_shortcuts.emplace(std::string(), "com.brightmaplelabs.pendulite");
    if (kde_shortcuts->available()) {
      platform.shortcuts = &*kde_shortcuts;
    } else {
      std::fputs(
          "pendulite: KDE's global shortcut service does not answer: the shortcuts reach the agent only "
          "while an X11 window has the focus\n",
          stderr);
    }
  }
  if (session.shortcuts == ShortcutService::GnomeShell) {
    gnome_shortcuts.emplace();
    platform.shortcuts = &*gnome_shortcuts;
  }
  if (session.shortcuts != ShortcutService::None && platform.shortcuts == nullptr) {
    x11_shortcuts.emplace();
    platform.shortcuts = &*x11_shortcuts;
  }
  std::optional<XdgLoginStart> login_start;
  if (auto found = XdgLoginStart::for_this_user()) {
    login_start.emplace(std::move(*found));
    platform.login_start = &*login_start;
  }
  // The build and the per-user install put the window icon beside the executable; a system install
  // keeps it in the icon theme of its prefix.
  if (const auto executable = own_executable(); !executable.empty()) {
    platform.window_icon = companion_file(
        executable, {"pendulite-icon.svg", "../share/icons/hicolor/scalable/apps/com.brightmaplelabs.pendulite.svg"});
  }
  wire_crash_reporting<LinuxCrashHandler>(platform, crash_database);
  const int code = run_agent(platform);
  exiting.request_stop();
  restart = platform.restart_executable;
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace pendulite;
  // Set before any thread starts. glibc gives each thread that allocates an arena of its own, and
  // every arena keeps dirty pages of its own; this agent's threads allocate little and seldom at
  // the same time, so one shared arena costs them nothing and saves most of a megabyte at rest.
  ::mallopt(M_ARENA_MAX, 1);
  const std::vector<std::string_view> arguments(argv, argv + argc);
  const auto command_line = parse_command_line(arguments, build::kVersion);
  if (command_line.action != CommandLine::Action::Run) {
    std::fputs(command_line.text.c_str(), stdout);
    return command_line.exit_code;
  }
  std::fputs(command_line.text.c_str(), stderr);
  // An update that was cut short is finished (or undone) before anything runs; when it put new
  // executables in place, this process becomes the new version.
  if (build::kUpdaterEnabled) {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec && finish_interrupted_install(self.parent_path())) ::execv(self.c_str(), argv);
  }
  std::filesystem::path restart;
  const int code = run_pendulite(restart);
  if (restart.empty()) return code;
  // The window, the tray, the instance lock and the bus name are released by now, so the new
  // version starts as the user's one agent.
  restart_into(restart);
  return 1;
}
