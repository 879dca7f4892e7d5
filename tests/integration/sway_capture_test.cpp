// The capture on a real wlroots compositor, a headless sway: the shared Wayland scenario with windows
// focused through sway's commands and input through its seat; and what the start-up choice makes of
// that session.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <string>

#include "linux/session_choice.hpp"
#include "linux/wayland_window_system.hpp"
#include "support/headless_sway.hpp"
#include "support/wayland_capture_scenario.hpp"

namespace pendulite {
namespace {

class SwayDesktop final : public test::WaylandTestDesktop {
public:
  explicit SwayDesktop(const test::HeadlessSway& sway) : sway_(sway) {}
  [[nodiscard]] std::vector<std::string> client_environment() const override { return sway_.client_environment(); }
  [[nodiscard]] std::pair<std::shared_ptr<WindowSystem>, std::shared_ptr<WindowOrigins>> make_window_system()
      const override {
    auto windows = std::make_shared<WaylandWindowSystem>(
        WaylandWindowSystemOptions{.display = sway_.display_path(),
                                   .sway_socket = sway_.ipc_socket(),
                                   .logind_bus_address = "unix:path=/nonexistent"});
    return {windows, windows};
  }
  bool focus(const std::string& app_id) override { return sway_.command("[app_id=\"" + app_id + "\"] focus"); }
  bool make_input() override { return sway_.command("seat seat0 cursor move 5 5"); }

private:
  const test::HeadlessSway& sway_;
};

TEST(WlrootsSession, TheStartUpChoiceTakesSwaysWindowList) {
  test::HeadlessSway sway;
  ASSERT_TRUE(sway.ready()) << test::read_file(sway.runtime_dir().parent_path() / "sway.log");
  for (const char* name : {"XDG_RUNTIME_DIR", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP"}) {
    unsetenv(name);
  }
  setenv("XDG_RUNTIME_DIR", sway.runtime_dir().c_str(), 1);
  setenv("WAYLAND_DISPLAY", sway.display().c_str(), 1);
  setenv("XDG_CURRENT_DESKTOP", "sway", 1);
  const SessionFacts facts = probe_session();
  EXPECT_TRUE(facts.wayland_reachable);
  const SessionChoice choice = choose_session(facts);
  EXPECT_EQ(choice.backend, CaptureBackend::Wlroots);
  EXPECT_EQ(choice.shortcuts, ShortcutService::None);
  ASSERT_EQ(choice.notices.size(), 1U) << "sway 1.7 has an idle protocol: only the shortcuts are told";
  EXPECT_NE(choice.notices[0].find("global shortcuts"), std::string::npos);
}

TEST(WlrootsEndToEnd, NativeWindowsTitlesAndIdlenessLandInTheActivityDatabase) {
  test::HeadlessSway sway;
  ASSERT_TRUE(sway.ready()) << test::read_file(sway.runtime_dir().parent_path() / "sway.log");
  SwayDesktop desktop(sway);
  test::capture_native_windows_end_to_end(desktop);
}

}  // namespace
}  // namespace pendulite
