#pragma once
// System-wide key combinations delivered to the agent whichever window has the keyboard.
#include <expected>
#include <functional>
#include <string>

#include "platform/shortcut.hpp"

namespace pendulite {

class GlobalShortcuts {
public:
  virtual ~GlobalShortcuts() = default;

  // The one handler of every registered shortcut; called on the event-loop thread.
  virtual void set_handler(std::function<void(const Shortcut&, KeyState)> handler) = 0;
  // False when this desktop offers no global shortcuts at all (no X display).
  [[nodiscard]] virtual bool available() = 0;
  // Whether the keyboard map has the key at all; true where the desktop cannot tell.
  [[nodiscard]] virtual bool has_key(Key key) {
    (void)key;
    return true;
  }
  // Refused when another program, or this one, already holds the combination; the error is a text.
  [[nodiscard]] virtual std::expected<void, std::string> register_shortcut(const Shortcut& shortcut) = 0;
};

}  // namespace pendulite
