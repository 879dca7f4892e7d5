/*
 * Registers the two global shortcuts and handles their presses. Registration installs on_shortcut
 * as the one handler for both. A press re-reads the pause text from the settings to tell which
 * shortcut it was. It then either toggles capture or acts on the timer or the window.
 */
#include "shortcuts/on_shortcut.hpp"

#include <cstdio>

#include "settings_actions.hpp"
#include "shortcuts/shortcut_parser.hpp"
#include "show_main_window.hpp"
#include "startup.hpp"

namespace pendulite {

std::expected<void, std::string> register_shortcuts(Platform& platform, const std::string& hotkey,
                                                    const std::string& pause_hotkey) {
  // Without a shortcut backend nothing is registered, and this is not an error.
  if (platform.shortcuts == nullptr) return {};
  GlobalShortcuts& shortcuts = *platform.shortcuts;
  // The handler keeps a reference to platform, which must outlive the registration.
  shortcuts.set_handler(
      [&platform](const Shortcut& shortcut, KeyState state) { on_shortcut(platform, shortcut, state); });
  bool told = false;
  for (const std::string* text : {&hotkey, &pause_hotkey}) {
    auto shortcut = parse_shortcut(*text);
    // A text that does not parse is skipped quietly; the other is still tried.
    if (!shortcut) continue;
    if (!shortcuts.available()) {
      // Printed at most once for both shortcuts, and start-up goes on without them.
      if (!told) std::fputs("pendulite: no X display: the global shortcuts are off\n", stderr);
      told = true;
      continue;
    }
    if (auto registered = shortcuts.register_shortcut(*shortcut); !registered) {
      std::string why = registered.error();
      // A key the text names but this keyboard map lacks (F13 and up, on most): say which keys
      // are out of reach, so that the next choice works.
      if (!shortcuts.has_key(shortcut->key)) {
        // Every nameable key the map lacks, listed so the message can read, for example, "(it
        // lacks F13 to F24)".
        std::vector<Key> lacking;
        for (Key key : every_key()) {
          if (!shortcuts.has_key(key)) lacking.push_back(key);
        }
        why = "the current keyboard map has no " + shortcut_text(Shortcut{0, shortcut->key}) + " key (it lacks " +
              key_list_text(lacking) + ")";
      }
      // The first failure ends registration, so a failing main shortcut leaves the pause shortcut
      // unregistered.
      return std::unexpected("cannot register the shortcut " + shortcut_text(*shortcut) + ": " + why);
    }
  }
  return {};
}

void on_shortcut(Platform& platform, const Shortcut& shortcut, KeyState key_state) {
  if (key_state != KeyState::Pressed) return;
  if (auto state = platform.handle.state()) {
    bool is_pause = false;
    if (auto session = state->session->lock()) {
      // Parsed from the current settings on each press, so a changed pause text takes effect
      // without registering again.
      auto pause = parse_shortcut((*session)->settings.pauseHotkey);
      is_pause = pause && *pause == shortcut;
    }
    // The session lock is released before the toggle, which takes it again.
    if (is_pause) {
      toggle_capture_paused(platform, *state);
      return;
    }
  }
  auto state = platform.handle.state();
  if (!state) return;
  bool running = false;
  // A poisoned lock counts as no running timer, so a press then starts one.
  if (auto entry = state->running_entry.lock()) running = (*entry)->has_value();
  bool signed_in = false;
  if (auto session = state->session->lock()) signed_in = (*session)->tokens.has_value();
  // A poisoned session lock counts as signed out and shows the window.
  if (!signed_in) {
    show_main_window(platform.window);
    return;
  }
  // Running stops the timer, otherwise one starts; without the hook a press does nothing.
  if (platform.hooks.timer_action) platform.hooks.timer_action(running ? "/api/timer/stop" : "/api/timer/start");
}

}  // namespace pendulite
