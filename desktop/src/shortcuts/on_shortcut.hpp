#pragma once
// The two global shortcuts: registered once at start-up, handled on the event-loop thread.
#include <expected>
#include <string>

#include "platform/shortcut.hpp"

namespace pendulite {

struct Platform;

// Registers the main shortcut, then the pause shortcut, with on_shortcut as their handler. A text that
// does not parse is skipped; a combination that cannot be had stops start-up with this error.
[[nodiscard]] std::expected<void, std::string> register_shortcuts(Platform& platform, const std::string& hotkey,
                                                                  const std::string& pause_hotkey);

// The pause shortcut toggles capture; any other is the main one: signed out it opens the window,
// signed in it stops the running timer or starts one. Key releases do nothing.
void on_shortcut(Platform& platform, const Shortcut& shortcut, KeyState state);

}  // namespace pendulite
