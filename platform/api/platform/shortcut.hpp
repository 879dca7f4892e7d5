#pragma once
// A key combination as the desktop sees it: a set of modifiers and one key.
#include <cstdint>

namespace pendulite {

namespace modifier {
inline constexpr std::uint8_t control = 1;
inline constexpr std::uint8_t shift = 2;
inline constexpr std::uint8_t alt = 4;
inline constexpr std::uint8_t super = 8;
}  // namespace modifier

// Printable keys are their ASCII character (letters in upper case); the others are named here.
enum class Key : std::uint32_t {
  space = ' ',
  f1 = 0x100,  // f1 + n - 1 is Fn, up to F24
  enter = 0x200,
  tab,
  escape,
  backspace,
  delete_,
  insert,
  home,
  end,
  page_up,
  page_down,
  up,
  down,
  left,
  right,
  print_screen,
};

struct Shortcut {
  std::uint8_t modifiers = 0;
  Key key = Key::space;

  bool operator==(const Shortcut&) const = default;
};

enum class KeyState { pressed, released };

}  // namespace pendulite
