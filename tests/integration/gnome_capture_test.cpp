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
#include "linux/session_choice.hpp"
#include "support/headless_gnome.hpp"
#include "support/sandbox.hpp"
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

void use_session_of(const test::HeadlessGnome& shell) {
  for (const char* name : {"WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP", "XDG_DATA_HOME",
                           "XDG_CONFIG_HOME", "XDG_DATA_DIRS"}) {
    unsetenv(name);
  }
  setenv("HOME", shell.home().c_str(), 1);
  setenv("XDG_RUNTIME_DIR", shell.runtime_dir().c_str(), 1);
  setenv("WAYLAND_DISPLAY", "wayland-0", 1);
  setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", shell.bus_address().c_str(), 1);
  setenv("GSETTINGS_BACKEND", "keyfile", 1);
}

// An extension installed while the shell runs is seen only from the next login: the agent says so, captures
// what X11 shows meanwhile, and has the extension enabled at that login. (One process, one session bus: GIO
// keeps the first it connects to.)
TEST(GnomeSession, AnExtensionInstalledDuringTheSessionIsEnabledForTheNextLogin) {
  test::HeadlessGnome shell(kExtension, false);
  ASSERT_TRUE(shell.ready()) << shell.log();
  use_session_of(shell);
  EXPECT_EQ(probe_session().gnome_extension, GnomeExtension::Missing);

  std::filesystem::copy(kExtension, shell.home() / ".local/share/gnome-shell/extensions/pendulite@brightmaplelabs.com");
  const SessionFacts facts = probe_session();
  EXPECT_EQ(facts.gnome_extension, GnomeExtension::NeedsLogin);
  const SessionChoice choice = choose_session(facts);
  EXPECT_EQ(choice.backend, CaptureBackend::X11);
  ASSERT_EQ(choice.notices.size(), 1U);
  EXPECT_NE(choice.notices[0].find("after the next login"), std::string::npos);
  EXPECT_NE(test::read_file(shell.home() / ".config/glib-2.0/settings/keyfile").find("'pendulite@brightmaplelabs.com'"),
            std::string::npos)
      << "enabled for the next login";
}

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
  const Shortcut held{.modifiers = modifier::kControl | modifier::kShift,
                      .key = Key{static_cast<std::uint32_t>(Key::F1) + 4}};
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
  // A headless shell that is still settling after start can drop the remote desktop's first keys: the
  // combination is pressed again until it arrives, which only a lost grab would never do.
  ASSERT_TRUE(test::wait_until(
      [&] {
        if (!shell.press_keys({kLeftCtrl, kLeftAlt, kT})) return false;
        return test::wait_until(
            [&] {
              g_main_context_iteration(nullptr, FALSE);
              return !seen.empty();
            },
            std::chrono::seconds(2));
      },
      std::chrono::seconds(60)))
      << shell.log();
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
