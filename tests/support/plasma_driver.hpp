#pragma once
// What a user does on a KWin desktop, done through KWin's own protocols (granted to the test's
// executable): bring a window to the front, move the pointer.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct wl_display;
struct wl_registry;
struct org_kde_plasma_window_management;
struct org_kde_plasma_window;
struct org_kde_kwin_fake_input;

namespace pendulite::test {

class PlasmaDriver {
public:
  explicit PlasmaDriver(const std::string& display_path);
  ~PlasmaDriver();
  PlasmaDriver(const PlasmaDriver&) = delete;
  PlasmaDriver& operator=(const PlasmaDriver&) = delete;

  // Whether KWin offered both protocols.
  [[nodiscard]] bool ready() const { return windows_ != nullptr && input_ != nullptr; }
  // Activates the window with this app id; false when there is none.
  bool activate(const std::string& app_id);
  // Input as a mouse would make it.
  bool move_pointer();
  // Presses the keys (Linux key codes) in order, then lets them go in reverse, as fingers would.
  bool press_keys(const std::vector<std::uint32_t>& keys);

  // For the protocol's callbacks.
  void add(org_kde_plasma_window* window);
  void set_app_id(org_kde_plasma_window* window, const char* app_id);
  void remove(org_kde_plasma_window* window);
  void bind(wl_registry* registry, unsigned name, const char* interface, unsigned version);

private:
  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  org_kde_plasma_window_management* windows_ = nullptr;
  org_kde_kwin_fake_input* input_ = nullptr;
  std::map<org_kde_plasma_window*, std::string> app_ids_;
};

}  // namespace pendulite::test
