/*
 * Maps a tray menu id to its action: timer ids become an /api/timer/ path for the timer hook,
 * pause and private toggle settings once the state exists, captured and open bring up the window,
 * quit exits the event loop, and update and crash-test ids go to their hooks when set.
 */
#include "tray/on_menu_event.hpp"

#include "settings_actions.hpp"
#include "show_main_window.hpp"
#include "startup.hpp"

namespace pendulite {

void on_menu_event(Platform& platform, std::string_view id) {
  const DesktopHooks& hooks = platform.hooks;
  if (id == "start" || id == "stop" || id == "continue") {
    // For example, id "stop" gives "/api/timer/stop".
    if (hooks.timer_action) hooks.timer_action(std::string("/api/timer/") + std::string(id));
  } else if (id == "pause" || id == "private") {
    if (auto state = platform.handle.state()) {
      if (id == "pause") {
        toggle_capture_paused(platform, *state);
      } else {
        toggle_private_mode(platform, *state);
      }
    }
  } else if (id == "captured") {
    show_main_window(platform.window);
    platform.window.emit("show-captured-today", "null");
  } else if (id == "open") {
    show_main_window(platform.window);
  } else if (id == "quit") {
    platform.loop.exit(0);
  } else if (id == "update") {
    if (hooks.install_update) hooks.install_update();
  } else if (id == "crash-test-panic" || id == "crash-test-native" || id == "crash-test-javascript") {
    if (hooks.trigger_crash_test) hooks.trigger_crash_test(id);
  }
}

}  // namespace pendulite
