#pragma once
// A key combination as the desktop sees it: a set of modifiers and one key.
#include <cstdint>

namespace pendulite {

namespace modifier {
inline constexpr std::uint8_t kControl = 1;
inline constexpr std::uint8_t kShift = 2;
inline constexpr std::uint8_t kAlt = 4;
inline constexpr std::uint8_t kSuper = 8;
}  // namespace modifier

// Printable keys are their ASCII character (letters in upper case); the others are named here.
enum class Key : std::uint32_t {
  Space = ' ',
  F1 = 0x100,  // F1 + n - 1 is Fn, up to F24
  Enter = 0x200,
  Tab,
  Escape,
  Backspace,
  Delete,
  Insert,
  Home,
  End,
  PageUp,
  PageDown,
  Up,
  Down,
  Left,
  Right,
  PrintScreen,
};

struct Shortcut {
  std::uint8_t modifiers = 0;
  Key key = Key::Space;

  bool operator==(const Shortcut&) const = default;
};

enum class KeyState { Pressed, Released };

}  // namespace pendulite
