#pragma once
// Application identity on Linux: the executable behind /proc/<pid>/exe, the desktop entry that matches the
// process's window (its Name stands where Windows has a packaged application's display name) and the
// window's WM_CLASS class (where Windows has the executable's FileDescription).
#include <memory>

#include "linux/x11_window_system.hpp"
#include "platform/app_queries.hpp"

namespace pendulite {

class LinuxAppQueries final : public AppQueries {
public:
  // `windows` tells which window a process was last seen in; without it only the executable names.
  explicit LinuxAppQueries(std::shared_ptr<X11WindowSystem> windows);

  [[nodiscard]] std::unique_ptr<AppProcess> open_process(std::uint32_t pid) const override;
  // No COM here: every thread may ask for desktop-entry names.
  [[nodiscard]] bool shell_ready_on_this_thread() const override { return true; }

private:
  std::shared_ptr<X11WindowSystem> windows_;
};

}  // namespace pendulite
