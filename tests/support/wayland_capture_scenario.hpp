#pragma once
// One capture scenario for every Wayland desktop: native windows of a test program shown, focused by the
// desktop's own means and retitled; an idle stretch that input through the compositor ends; and the
// rows this leaves in a real activity.sqlite, with their names, titles and touching times.
#include <string>
#include <vector>

#include <memory>
#include <utility>

#include "linux/window_origins.hpp"
#include "platform/window_system.hpp"

namespace pendulite::test {

class WaylandTestDesktop {
public:
  virtual ~WaylandTestDesktop() = default;
  // The environment of a client of this desktop.
  [[nodiscard]] virtual std::vector<std::string> client_environment() const = 0;
  // The agent's window system for this desktop, and the same object as the source of window origins.
  [[nodiscard]] virtual std::pair<std::shared_ptr<WindowSystem>, std::shared_ptr<WindowOrigins>> make_window_system()
      const = 0;
  // Brings the window with this app id to the front.
  virtual bool focus(const std::string& app_id) = 0;
  // Input through the compositor's own seat.
  virtual bool make_input() = 0;
};

// Runs the scenario; once per process, since capture starts once per process.
void capture_native_windows_end_to_end(WaylandTestDesktop& desktop);

}  // namespace pendulite::test
