#pragma once
// From process entry to the running event loop: the setup step opens the agent's data and builds
// the application state; any error in it stops start-up.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "app_state.hpp"
#include "build_config.hpp"
#include "commands/command_table.hpp"
#include "desktop_hooks.hpp"
#include "platform/app_queries.hpp"
#include "platform/clock.hpp"
#include "platform/credential_store.hpp"
#include "platform/event_loop.hpp"
#include "platform/global_shortcuts.hpp"
#include "platform/login_start.hpp"
#include "platform/main_window.hpp"
#include "platform/system_info.hpp"
#include "platform/tray_icon.hpp"
#include "platform/url_opener.hpp"
#include "platform/window_system.hpp"
#include "tick_loop.hpp"

namespace pendulite {

class ServiceSync;

// What start-up needs from the platform, created once by the executable (or a test).
struct Platform {
  EventLoop& loop;
  MainWindow& window;
  UrlOpener& browser;
  SystemInfo& system;
  Clock& clock;
  CredentialStore& credentials;
  std::function<std::shared_ptr<HttpClient>()> make_http_client;
  // What the capture watches and how it names applications; without them the capture thread is not started.
  std::shared_ptr<WindowSystem> windows = nullptr;
  std::shared_ptr<const AppQueries> apps = nullptr;
  // The tray, the global shortcuts and login start; a test that leaves one out runs without it.
  TrayIcon* tray = nullptr;
  GlobalShortcuts* shortcuts = nullptr;
  LoginStart* login_start = nullptr;
  // The application's window icon, also the tray's image; start-up needs it when there is a tray.
  std::filesystem::path window_icon{};
  // A plain sentence for the window about what capture cannot see yet on this desktop, when there is one.
  std::optional<std::string> capture_note{};
  // What the tray and the shortcuts call in the other parts of the agent.
  DesktopHooks hooks{};
  // The application's handle on its state. It lives as long as the platform, which outlives every
  // worker thread: run_agent joins them before it returns.
  AppHandle handle{};
  // Requested when the event loop has ended: the tick loop stops, and the executable's HTTP clients
  // abandon what they are waiting for, so that joining the workers is quick.
  std::stop_source shutdown{};
  // The service side that the ticks, the commands and the tray share; made on first use.
  std::shared_ptr<const ServiceSync> service_sync{};
  // The key update packages must be signed with: the build's own, unless a test brings its key pair.
  std::string update_public_key = build::kUpdatePublicKey;
  // Set, on the event-loop thread, when "Restart to update" was chosen: once run_agent has shut the
  // agent down in order, the executable becomes this program (restart_into).
  std::filesystem::path restart_executable{};
};

struct DataPaths {
  std::filesystem::path folder;
  std::filesystem::path settings;
  std::filesystem::path tokens;
  std::filesystem::path activity;
};

// The setup step, run once on the event-loop thread. On success the state is in the handle.
[[nodiscard]] std::expected<std::shared_ptr<AppState>, std::string> run_setup(AppHandle& handle, Platform& platform);

// The background work of the tick loop as far as this build provides it.
[[nodiscard]] TickWork make_tick_work(AppHandle& handle, Platform& platform);

// The application's exit event, once the workers are joined: the open capture run is written as a span
// ending at the clock's now.
void run_exit_handler(AppHandle& handle, const Clock& clock);

// The main window's commands of this build, with their handlers bound to the platform.
void register_commands(CommandTable& table, Platform& platform);

// Setup, workers and the event loop; returns the process's exit status.
[[nodiscard]] int run_agent(Platform& platform);

inline constexpr const char* kStartupErrorText = "error while running Pendulite";

}  // namespace pendulite
