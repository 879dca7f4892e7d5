/*
 * A GlobalShortcuts for tests. A shortcut is registered unless its key is in missing_keys or the
 * shortcut is already in taken_elsewhere or registered. press and release call the handler as the
 * keyboard would, and available reports has_display.
 */
#pragma once
#include <algorithm>
#include <vector>

#include "platform/global_shortcuts.hpp"

namespace pendulite {

// Registers into a list; press() plays the keyboard.
class FakeGlobalShortcuts : public GlobalShortcuts {
public:
  void set_handler(std::function<void(const Shortcut&, KeyState)> handler) override { handler_ = std::move(handler); }
  bool available() override { return has_display; }
  bool has_key(Key key) override { return std::ranges::find(missing_keys, key) == missing_keys.end(); }
  std::expected<void, std::string> register_shortcut(const Shortcut& shortcut) override {
    if (!has_key(shortcut.key)) return std::unexpected(std::string("the keyboard has no such key"));
    // Checking registered as well makes a second registration of the same shortcut fail, just like
    // one taken by another program.
    if (std::ranges::find(taken_elsewhere, shortcut) != taken_elsewhere.end() ||
        std::ranges::find(registered, shortcut) != registered.end()) {
      return std::unexpected(std::string("the key combination is already in use"));
    }
    registered.push_back(shortcut);
    return {};
  }

  void press(const Shortcut& shortcut) {
    // Without a handler, presses and releases are dropped.
    if (handler_) handler_(shortcut, KeyState::Pressed);
  }
  void release(const Shortcut& shortcut) {
    if (handler_) handler_(shortcut, KeyState::Released);
  }

  bool has_display = true;
  std::vector<Shortcut> taken_elsewhere;
  // Keys the keyboard map lacks.
  std::vector<Key> missing_keys;
  std::vector<Shortcut> registered;

private:
  std::function<void(const Shortcut&, KeyState)> handler_;
};

}  // namespace pendulite
