#include "linux/keysyms.hpp"

#include <X11/Xlib.h>

namespace pendulite {

std::uint32_t keysym_of(Key key) {
  const auto code = static_cast<std::uint32_t>(key);
  if (code >= 'A' && code <= 'Z') return code - 'A' + 'a';
  if (code >= 0x20 && code < 0x7f) return code;  // Latin-1 keysyms are their character
  if (code >= static_cast<std::uint32_t>(Key::F1) && code < static_cast<std::uint32_t>(Key::F1) + 24) {
    return 0xffbe + (code - static_cast<std::uint32_t>(Key::F1));
  }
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

std::string accelerator_of(const Shortcut& shortcut) {
  const std::uint32_t keysym = keysym_of(shortcut.key);
  const char* name = keysym == 0 ? nullptr : XKeysymToString(keysym);
  if (name == nullptr) return {};
  std::string out;
  if ((shortcut.modifiers & modifier::kControl) != 0) out += "<Control>";
  if ((shortcut.modifiers & modifier::kShift) != 0) out += "<Shift>";
  if ((shortcut.modifiers & modifier::kAlt) != 0) out += "<Alt>";
  if ((shortcut.modifiers & modifier::kSuper) != 0) out += "<Super>";
  return out + name;
}

}  // namespace pendulite
