#pragma once
// The agent as a test builds it: every platform interface a fake, its files in a Sandbox, and the state
// made by the same start-up step the executable runs.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app_state.hpp"
#include "fake/fake_clock.hpp"
#include "fake/fake_credential_store.hpp"
#include "fake/fake_event_loop.hpp"
#include "fake/fake_global_shortcuts.hpp"
#include "fake/fake_login_start.hpp"
#include "fake/fake_main_window.hpp"
#include "fake/fake_system_info.hpp"
#include "fake/fake_tray_icon.hpp"
#include "fake/fake_url_opener.hpp"
#include "platform/application_id.hpp"
#include "startup.hpp"
#include "support/sandbox.hpp"

namespace pendulite::test {

// Everything start-up needs, before it has run: a test may write files into `data` or script the fakes
// first, then call setup().
class AgentPlatform {
public:
  explicit AgentPlatform(std::int64_t wall_ms = FakeClock().wall_ms()) : clock(wall_ms) { system.data = data; }
  AgentPlatform(const AgentPlatform&) = delete;
  AgentPlatform& operator=(const AgentPlatform&) = delete;

  // Runs the start-up step; on success the state is also in handle().
  [[nodiscard]] std::expected<std::shared_ptr<AppState>, std::string> setup() { return run_setup(handle(), platform); }
  [[nodiscard]] AppHandle& handle() { return platform.handle; }

  // The tray, the global shortcuts, login start and the window's icon, as a desktop session has them.
  void with_desktop_shell() {
    std::ofstream(sandbox / "icon.svg") << "<svg/>";
    platform.window_icon = sandbox / "icon.svg";
    platform.tray = &tray;
    platform.shortcuts = &shortcuts;
    platform.login_start = &login_start;
  }
  void write_settings(const std::string& json) {
    std::filesystem::create_directories(data);
    std::ofstream(data / "settings.json") << json;
  }

  Sandbox sandbox;
  // The data folder as LinuxSystemInfo would name it under XDG_DATA_HOME = sandbox/data.
  std::filesystem::path data = sandbox / "data" / std::string(kApplicationId);
  FakeEventLoop loop;
  FakeMainWindow window;
  FakeUrlOpener browser;
  FakeSystemInfo system;
  FakeClock clock;
  FakeCredentialStore credentials;
  FakeTrayIcon tray;
  FakeGlobalShortcuts shortcuts;
  FakeLoginStart login_start;
  // What start-up takes as the HTTP client; none unless the test sets one before setup().
  std::shared_ptr<HttpClient> http;
  Platform platform{loop, window, browser, system, clock, credentials, [this] { return http; }};
};

// A complete, started agent state on fresh files: default settings, signed out, an empty database.
class Agent : public AgentPlatform {
public:
  Agent();

  std::shared_ptr<AppState> state;
};

}  // namespace pendulite::test
