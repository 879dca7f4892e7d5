#include "windows/win32_virtual_keys.hpp"

#include <windows.h>

namespace pendulite {

unsigned virtual_key_of(Key key) {
  const auto code = static_cast<std::uint32_t>(key);
  if ((code >= 'A' && code <= 'Z') || (code >= '0' && code <= '9')) return code;
  if (key == Key::Space) return VK_SPACE;
  if (code > 0x20 && code < 0x7f) {
    // The low byte is the key, the high byte the shift state that types the character; the
    // combination names the key, as the X11 grab does.
    const SHORT scan = VkKeyScanW(static_cast<wchar_t>(code));
    return scan == -1 ? 0U : static_cast<unsigned>(LOBYTE(scan));
  }
  const auto f1 = static_cast<std::uint32_t>(Key::F1);
  if (code >= f1 && code < f1 + 24) return VK_F1 + (code - f1);
  switch (key) {
    case Key::Enter:
      return VK_RETURN;
    case Key::Tab:
      return VK_TAB;
    case Key::Escape:
      return VK_ESCAPE;
    case Key::Backspace:
      return VK_BACK;
    case Key::Delete:
      return VK_DELETE;
    case Key::Insert:
      return VK_INSERT;
    case Key::Home:
      return VK_HOME;
    case Key::End:
      return VK_END;
    case Key::PageUp:
      return VK_PRIOR;
    case Key::PageDown:
      return VK_NEXT;
    case Key::Up:
      return VK_UP;
    case Key::Down:
      return VK_DOWN;
    case Key::Left:
      return VK_LEFT;
    case Key::Right:
      return VK_RIGHT;
    case Key::PrintScreen:
      return VK_SNAPSHOT;
    default:
      return 0;
  }
}

}  // namespace pendulite
