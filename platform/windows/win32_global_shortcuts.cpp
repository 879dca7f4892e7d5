/*
 * Turns the agent's shortcuts into Windows hot keys on the event loop's window. The constructor
 * routes the loop's WM_HOTKEY to a lookup by hot-key id, and the destructor removes that route and
 * unregisters every key. A shortcut is rejected if it is already registered or its key has no
 * virtual-key code.
 */
#include "windows/win32_global_shortcuts.hpp"

#include <windows.h>

#include "windows/win32_virtual_keys.hpp"

namespace pendulite {
namespace {

UINT hot_key_modifiers(std::uint8_t modifiers) {
  UINT flags = MOD_NOREPEAT;  // a held combination is one press
  if ((modifiers & modifier::kControl) != 0) flags |= MOD_CONTROL;
  if ((modifiers & modifier::kShift) != 0) flags |= MOD_SHIFT;
  if ((modifiers & modifier::kAlt) != 0) flags |= MOD_ALT;
  if ((modifiers & modifier::kSuper) != 0) flags |= MOD_WIN;
  return flags;
}

}  // namespace

Win32GlobalShortcuts::Win32GlobalShortcuts(Win32EventLoop& loop) : loop_(loop) {
  // WM_HOTKEY carries the id in wparam; the first hot key with that id reports a press.
  loop_.on_message(WM_HOTKEY, [this](std::uintptr_t wparam, std::intptr_t) -> std::intptr_t {
    for (const HotKey& hot_key : hot_keys_) {
      if (static_cast<std::uintptr_t>(hot_key.id) == wparam) {
        // A copy: the handler may register another shortcut.
        const Shortcut shortcut = hot_key.shortcut;
        if (handler_) handler_(shortcut, KeyState::Pressed);
        break;
      }
    }
    return 0;
  });
}

Win32GlobalShortcuts::~Win32GlobalShortcuts() {
  // The route is removed first, so no hot key reaches this object while it is being taken apart.
  loop_.on_message(WM_HOTKEY, nullptr);
  for (const HotKey& hot_key : hot_keys_) UnregisterHotKey(static_cast<HWND>(loop_.window()), hot_key.id);
}

void Win32GlobalShortcuts::set_handler(std::function<void(const Shortcut&, KeyState)> handler) {
  handler_ = std::move(handler);
}

bool Win32GlobalShortcuts::has_key(Key key) { return virtual_key_of(key) != 0; }

std::expected<void, std::string> Win32GlobalShortcuts::register_shortcut(const Shortcut& shortcut) {
  for (const HotKey& hot_key : hot_keys_) {
    if (hot_key.shortcut == shortcut) return std::unexpected(std::string("the key combination is already registered"));
  }
  const unsigned virtual_key = virtual_key_of(shortcut.key);
  if (virtual_key == 0) return std::unexpected(std::string("the keyboard has no such key"));
  // Application hot-key ids run from 0 to 0xBFFF.
  const int id = static_cast<int>(hot_keys_.size()) + 1;
  if (RegisterHotKey(static_cast<HWND>(loop_.window()), id, hot_key_modifiers(shortcut.modifiers), virtual_key) == 0) {
    const DWORD error = GetLastError();
    if (error == ERROR_HOTKEY_ALREADY_REGISTERED) {
      return std::unexpected(std::string("another program already uses this key combination"));
    }
    return std::unexpected("Windows refused the key combination (error " + std::to_string(error) + ")");
  }
  hot_keys_.push_back(HotKey{id, shortcut});
  return {};
}

}  // namespace pendulite
