#pragma once
#include <glib.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <vector>

#include "platform/global_shortcuts.hpp"

namespace pendulite {

// Key grabs on the root window over the agent's own X connection, read on GLib's default main
// context. Each combination is grabbed with and without Num Lock and Caps Lock, which X counts as
// modifiers. Without an X display there are no shortcuts.
class X11GlobalShortcuts final : public GlobalShortcuts {
public:
  X11GlobalShortcuts();
  ~X11GlobalShortcuts() override;
  X11GlobalShortcuts(const X11GlobalShortcuts&) = delete;
  X11GlobalShortcuts& operator=(const X11GlobalShortcuts&) = delete;

  void set_handler(std::function<void(const Shortcut&, KeyState)> handler) override;
  bool available() override;
  bool has_key(Key key) override;
  std::expected<void, std::string> register_shortcut(const Shortcut& shortcut) override;

  // For the connection's watch: false once the connection is lost.
  bool read_events();

private:
  struct Grab {
    Shortcut shortcut;
    xcb_keycode_t keycode;
    std::uint16_t modifiers;
    bool down = false;
    xcb_timestamp_t released_at = 0;
  };

  [[nodiscard]] std::vector<xcb_keycode_t> keycodes_for(std::uint32_t keysym);
  // The key's codes in the current map; a letter is also found by its capital.
  [[nodiscard]] std::vector<xcb_keycode_t> keycodes_of(Key key);
  [[nodiscard]] std::uint16_t num_lock_mask();
  void deliver(const Grab& grab, KeyState state);

  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = 0;
  guint watch_ = 0;
  std::vector<Grab> grabs_;
  std::function<void(const Shortcut&, KeyState)> handler_;
};

}  // namespace pendulite
