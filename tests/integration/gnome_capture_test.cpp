// The capture on a real GNOME Shell, headless: the shared Wayland scenario through the agent's shell
// extension, with windows brought to the front by the tests' driver extension and input made through
// Mutter's remote desktop; idle time comes from Mutter's idle monitor.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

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

TEST(GnomeEndToEnd, NativeWindowsTitlesAndIdlenessLandInTheActivityDatabase) {
  test::HeadlessGnome shell(kExtension);
  ASSERT_TRUE(shell.ready()) << shell.log();
  GnomeDesktop desktop(shell);
  test::capture_native_windows_end_to_end(desktop);
}

}  // namespace
}  // namespace pendulite
