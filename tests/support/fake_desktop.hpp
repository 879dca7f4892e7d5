#pragma once
// A desktop of fakes around a real data folder in a sandbox: what start-up and the steps after it run on
// in the tests of the tray, the shortcuts and the window's commands.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "fake/fake_clock.hpp"
#include "fake/fake_credential_store.hpp"
#include "fake/fake_event_loop.hpp"
#include "fake/fake_global_shortcuts.hpp"
#include "fake/fake_login_start.hpp"
#include "fake/fake_main_window.hpp"
#include "fake/fake_system_info.hpp"
#include "fake/fake_tray_icon.hpp"
#include "fake/fake_url_opener.hpp"
#include "startup.hpp"
#include "support/sandbox.hpp"

namespace pendulite::test {

class FakeDesktop {
protected:
  explicit FakeDesktop(std::int64_t wall_ms = FakeClock().wall_ms()) : clock_(wall_ms) { system_.data = data_; }

  // The tray, the global shortcuts, login start and the window's icon, as a desktop session has them.
  void with_desktop_shell() {
    std::ofstream(sandbox_ / "icon.svg") << "<svg/>";
    platform_.window_icon = sandbox_ / "icon.svg";
    platform_.tray = &tray_;
    platform_.shortcuts = &shortcuts_;
    platform_.login_start = &login_start_;
  }

  void write_settings(const std::string& json) {
    std::filesystem::create_directories(data_);
    std::ofstream(data_ / "settings.json") << json;
  }

  Sandbox sandbox_;
  std::filesystem::path data_ = sandbox_ / "data" / "com.brightmaplelabs.pendulite";
  FakeEventLoop loop_;
  FakeMainWindow window_;
  FakeUrlOpener browser_;
  FakeSystemInfo system_;
  FakeClock clock_;
  FakeCredentialStore credentials_;
  FakeTrayIcon tray_;
  FakeGlobalShortcuts shortcuts_;
  FakeLoginStart login_start_;
  Platform platform_{
      loop_, window_, browser_, system_, clock_, credentials_, [] { return std::shared_ptr<HttpClient>(); }};
};

}  // namespace pendulite::test
