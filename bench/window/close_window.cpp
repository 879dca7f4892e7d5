// Asks the main window of a process to close, as its close button would: the window manager's
// delete request to the top-level window whose _NET_WM_PID is the given process.
//   close_window <pid>
#include <cstdio>
#include <cstdlib>

#include "support/x_windows.hpp"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const unsigned long pid = std::strtoul(argv[1], nullptr, 10);
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 1;
  const auto windows = pendulite::test::top_level_windows_of(display, pid);
  for (const Window window : windows) pendulite::test::request_close(display, window);
  XCloseDisplay(display);
  std::printf("close requests sent: %zu\n", windows.size());
  return windows.empty() ? 1 : 0;
}
