#pragma once
// Application identity on Linux, as desktop shells name windows. The name of a window is the Name of its
// desktop entry (where Windows has a packaged application's display name): the entry whose
// StartupWMClass or id equals the window's class or Wayland app id (instance first, then class, ASCII
// case-insensitive), else the entry that launched the process (GIO_LAUNCHED_DESKTOP_FILE), else the executable's own
// entry unless the executable is an interpreter or runtime (Python, Java, Mono, ...), which names nothing of its own.
// Without an entry, the window's class stands where Windows has the FileDescription, then the executable's file name.
// Browsers' Linux names become the browser list's names. A window of another machine (WM_CLIENT_MACHINE) is named from
// its class alone: its process id means nothing here.
#include <memory>
#include <string>

#include "linux/window_origins.hpp"
#include "platform/app_queries.hpp"

namespace pendulite {

class LinuxAppQueries final : public AppQueries {
public:
  // `windows` reads each window's class (or app id) and machine; without it only the executable names.
  // `host_name` empty: this machine's (gethostname).
  explicit LinuxAppQueries(std::shared_ptr<WindowOrigins> windows, std::string host_name = {});

  [[nodiscard]] std::unique_ptr<AppProcess> open_process(std::uint32_t pid) const override;
  [[nodiscard]] std::unique_ptr<AppProcess> open_window_process(WindowHandle window, std::uint32_t pid) const override;
  // No COM here: every thread may ask for desktop-entry names.
  [[nodiscard]] bool shell_ready_on_this_thread() const override { return true; }

private:
  [[nodiscard]] bool is_this_host(std::string_view machine) const;

  std::shared_ptr<WindowOrigins> windows_;
  std::string host_name_;
};

// Whether an executable path is an interpreter or runtime that runs other programs (python3.11, java,
// mono-sgen, node, ...), whose own desktop entry would name every program it runs.
[[nodiscard]] bool is_interpreter(std::string_view image_path);

}  // namespace pendulite
