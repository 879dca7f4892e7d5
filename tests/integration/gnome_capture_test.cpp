// The capture on a real GNOME Shell, headless: the shared Wayland scenario through the agent's shell
// extension, with windows brought to the front by the tests' driver extension and input made through
// Mutter's remote desktop; idle time comes from Mutter's idle monitor.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include <glib.h>

#include "linux/gnome_shell_shortcuts.hpp"
#include "linux/gnome_window_system.hpp"
#include "support/headless_gnome.hpp"
#include "support/wayland_capture_scenario.hpp"

namespace pendulite {
namespace {

const std::string kExtension =
    std::string(PENDULITE_BINARY_DIR) + "/gnome-shell-extension/legacy/pendulite@brightmaplelabs.com";

class GnomeDesktop final : public test::WaylandTestDesktop {
public:
  explicit GnomeDesktop(test::HeadlessGnome& shell) : shell_(shell) {}
  [[nodiscard]] std::vector<std::string> client_environment() const override { return shell_.client_environment(); }
  [[nodiscard]] std::pair<std::shared_ptr<WindowSystem>, std::shared_ptr<WindowOrigins>> make_window_system()
      const override {
    auto windows = std::make_shared<GnomeWindowSystem>(
        GnomeWindowSystemOptions{.bus_address = shell_.bus_address(), .logind_bus_address = "unix:path=/nonexistent"});
    return {windows, windows};
  }
  bool focus(const std::string& app_id) override { return shell_.activate(app_id); }
  bool make_input() override { return shell_.move_pointer(); }

private:
  test::HeadlessGnome& shell_;
};

// The agent's shortcuts grabbed through its extension: pressed through Mutter's own input, whichever
// window has the focus; a combination another client holds is refused as on X11.
TEST(GnomeShortcuts, ARegisteredCombinationReachesTheAgentAndATakenOneIsRefused) {
  test::HeadlessGnome shell(kExtension);
  ASSERT_TRUE(shell.ready()) << shell.log();
  GnomeShellShortcuts shortcuts(shell.bus_address());
  ASSERT_TRUE(shortcuts.available());
  std::vector<std::pair<Shortcut, KeyState>> seen;
  shortcuts.set_handler([&](const Shortcut& shortcut, KeyState state) { seen.emplace_back(shortcut, state); });

  const Shortcut timer{.modifiers = modifier::kControl | modifier::kAlt, .key = Key{'T'}};
  const Shortcut held{.modifiers = modifier::kControl | modifier::kShift, .key = Key{static_cast<std::uint32_t>(Key::F1) + 4}};
  ASSERT_TRUE(shortcuts.register_shortcut(timer));
  auto again = shortcuts.register_shortcut(timer);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "the key combination is already registered");
  GnomeShellShortcuts other(shell.bus_address());
  ASSERT_TRUE(other.register_shortcut(held));
  auto taken = shortcuts.register_shortcut(held);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), "another program already uses this key combination");

  constexpr std::uint32_t kLeftCtrl = 29;
  constexpr std::uint32_t kLeftAlt = 56;
  constexpr std::uint32_t kT = 20;
  ASSERT_TRUE(shell.press_keys({kLeftCtrl, kLeftAlt, kT}));
  ASSERT_TRUE(test::wait_until([&] {
    g_main_context_iteration(nullptr, FALSE);
    return !seen.empty();
  }));
  EXPECT_EQ(seen.front().first, timer);
  EXPECT_EQ(seen.front().second, KeyState::Pressed);
}

TEST(GnomeEndToEnd, NativeWindowsTitlesAndIdlenessLandInTheActivityDatabase) {
  test::HeadlessGnome shell(kExtension);
  ASSERT_TRUE(shell.ready()) << shell.log();
  GnomeDesktop desktop(shell);
  test::capture_native_windows_end_to_end(desktop);
}

}  // namespace
}  // namespace pendulite
