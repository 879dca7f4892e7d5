// Samples the foreground window once with the Win32 capture calls and prints what it saw. Built with the
// cross build so that every Win32 import the capture uses is resolved at link time; runs under wine too.
#include <cstdio>

#include "windows/win32_app_queries.hpp"
#include "windows/win32_window_system.hpp"

int main() {
  pendulite::Win32WindowSystem windows;
  pendulite::Win32AppQueries apps;
  auto window = windows.foreground_window();
  std::uint32_t pid = window ? windows.window_process_id(*window) : 0;
  std::string title = window ? windows.window_title(*window) : std::string();
  std::string path;
  std::string description;
  if (auto process = apps.open_process(pid)) {
    path = process->image_path().value_or("");
    description = path.empty() ? "" : process->file_description(path).value_or("");
    (void)process->app_user_model_id();
  }
  auto last_input = windows.last_input_tick();
  std::printf("window %s pid %u title \"%s\" path \"%s\" description \"%s\" idle-ms %u\n", window ? "yes" : "no", pid,
              title.c_str(), path.c_str(), description.c_str(), last_input ? windows.tick_count() - *last_input : 0U);
  return 0;
}
