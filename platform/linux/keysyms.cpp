/*
 * Converts a shortcut's key into an X keysym, the keysym into its X name, and the whole
 * combination into a GTK accelerator string. keysym_of and keysym_name use the same ranges and the
 * same fixed keysyms, so every nonzero keysym that keysym_of gives has a name. accelerator_of
 * chains the two and adds the modifier tags in front.
 */
#include "linux/keysyms.hpp"

#include <array>
#include <string_view>

namespace pendulite {
namespace {

// The names X gives the keysyms keysym_of makes (keysymdef.h): what XKeysymToString answers, without
// loading Xlib for a few dozen fixed strings.
constexpr std::array<std::string_view, 0x7f - 0x20> kLatinNames{
    "space",       "exclam",
    "quotedbl",    "numbersign",
    "dollar",      "percent",
    "ampersand",   "apostrophe",
    "parenleft",   "parenright",
    "asterisk",    "plus",
    "comma",       "minus",
    "period",      "slash",
    "0",           "1",
    "2",           "3",
    "4",           "5",
    "6",           "7",
    "8",           "9",
    "colon",       "semicolon",
    "less",        "equal",
    "greater",     "question",
    "at",          "A",
    "B",           "C",
    "D",           "E",
    "F",           "G",
    "H",           "I",
    "J",           "K",
    "L",           "M",
    "N",           "O",
    "P",           "Q",
    "R",           "S",
    "T",           "U",
    "V",           "W",
    "X",           "Y",
    "Z",           "bracketleft",
    "backslash",   "bracketright",
    "asciicircum", "underscore",
    "grave",       "a",
    "b",           "c",
    "d",           "e",
    "f",           "g",
    "h",           "i",
    "j",           "k",
    "l",           "m",
    "n",           "o",
    "p",           "q",
    "r",           "s",
    "t",           "u",
    "v",           "w",
    "x",           "y",
    "z",           "braceleft",
    "bar",         "braceright",
    "asciitilde",
};

}  // namespace

std::uint32_t keysym_of(Key key) {
  const auto code = static_cast<std::uint32_t>(key);
  // Letters come lower-case because X names a key by its unshifted symbol. For example, 'T' (0x54)
  // becomes 0x54 - 0x41 + 0x61 = 0x74, which is 't'. This test must run before the printable range
  // below, which also contains A to Z.
  if (code >= 'A' && code <= 'Z') return code - 'A' + 'a';
  if (code >= 0x20 && code < 0x7f) return code;  // Latin-1 keysyms are their character
  // Function keys are consecutive in both numberings. For example, F12 is F1 + 11, so it becomes
  // 0xffbe + 11 = 0xffc9.
  if (code >= static_cast<std::uint32_t>(Key::F1) && code < static_cast<std::uint32_t>(Key::F1) + 24) {
    return 0xffbe + (code - static_cast<std::uint32_t>(Key::F1));
  }
  // Any other key, including any F-key past the 24th, falls to 0, which keysym_name does not name.
  switch (key) {
    case Key::Enter:
      return 0xff0d;
    case Key::Tab:
      return 0xff09;
    case Key::Escape:
      return 0xff1b;
    case Key::Backspace:
      return 0xff08;
    case Key::Delete:
      return 0xffff;
    case Key::Insert:
      return 0xff63;
    case Key::Home:
      return 0xff50;
    case Key::End:
      return 0xff57;
    case Key::PageUp:
      return 0xff55;
    case Key::PageDown:
      return 0xff56;
    case Key::Up:
      return 0xff52;
    case Key::Down:
      return 0xff54;
    case Key::Left:
      return 0xff51;
    case Key::Right:
      return 0xff53;
    case Key::PrintScreen:
      return 0xff61;
    default:
      return 0;
  }
}

std::string keysym_name(std::uint32_t keysym) {
  // The table is indexed from space. For example, 0x2c - 0x20 = 12 gives "comma".
  if (keysym >= 0x20 && keysym < 0x7f) return std::string(kLatinNames[keysym - 0x20]);
  // This is the reverse of keysym_of's F-key range. For example, 0xffc9 - 0xffbe + 1 = 12 gives
  // "F12".
  if (keysym >= 0xffbe && keysym < 0xffbe + 24) return "F" + std::to_string(keysym - 0xffbe + 1);
  switch (keysym) {
    case 0xff0d:
      return "Return";
    case 0xff09:
      return "Tab";
    case 0xff1b:
      return "Escape";
    case 0xff08:
      return "BackSpace";
    case 0xffff:
      return "Delete";
    case 0xff63:
      return "Insert";
    case 0xff50:
      return "Home";
    case 0xff57:
      return "End";
    case 0xff55:
      return "Prior";
    case 0xff56:
      return "Next";
    case 0xff52:
      return "Up";
    case 0xff54:
      return "Down";
    case 0xff51:
      return "Left";
    case 0xff53:
      return "Right";
    case 0xff61:
      return "Print";
    default:
      return {};
  }
}

// The tags are always written in the order Control, Shift, Alt, Super, whatever order the bits are
// in. For example, Control+Alt+T gives "<Control><Alt>t". A key whose keysym is 0 finds no name,
// so it yields an empty string rather than bare modifiers.
std::string accelerator_of(const Shortcut& shortcut) {
  const std::string name = keysym_name(keysym_of(shortcut.key));
  if (name.empty()) return {};
  std::string out;
  if ((shortcut.modifiers & modifier::kControl) != 0) out += "<Control>";
  if ((shortcut.modifiers & modifier::kShift) != 0) out += "<Shift>";
  if ((shortcut.modifiers & modifier::kAlt) != 0) out += "<Alt>";
  if ((shortcut.modifiers & modifier::kSuper) != 0) out += "<Super>";
  return out + name;
}

}  // namespace pendulite
