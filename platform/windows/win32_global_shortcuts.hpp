#pragma once
// Global shortcuts as hot keys (RegisterHotKey, without auto-repeat) on the event loop's window. Windows
// reports only presses; the agent acts on nothing else.
#include <vector>

#include "platform/global_shortcuts.hpp"
#include "windows/win32_event_loop.hpp"

namespace pendulite {

class Win32GlobalShortcuts final : public GlobalShortcuts {
public:
  // On the event loop's thread; the loop outlives the shortcuts.
  explicit Win32GlobalShortcuts(Win32EventLoop& loop);
  ~Win32GlobalShortcuts() override;
  Win32GlobalShortcuts(const Win32GlobalShortcuts&) = delete;
  Win32GlobalShortcuts& operator=(const Win32GlobalShortcuts&) = delete;

  void set_handler(std::function<void(const Shortcut&, KeyState)> handler) override;
  bool available() override { return true; }
  bool has_key(Key key) override;
  std::expected<void, std::string> register_shortcut(const Shortcut& shortcut) override;

private:
  struct HotKey {
    int id;
    Shortcut shortcut;
  };

  Win32EventLoop& loop_;
  std::vector<HotKey> hot_keys_;
  std::function<void(const Shortcut&, KeyState)> handler_;
};

}  // namespace pendulite
