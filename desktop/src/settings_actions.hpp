#pragma once
// Pausing capture and private mode: the same change whether it comes from the window, the tray or
// the pause shortcut. Each saves the setting, mirrors it in the tray's check mark and tells the
// window with "settings-changed".
#include <expected>
#include <string>

#include "app_state.hpp"

namespace pendulite {

struct Platform;

// Pausing raises the capture's flag before the save (so nothing more is captured even when the save
// fails); resuming lowers it only after a successful save.
[[nodiscard]] std::expected<void, std::string> set_capture_paused(Platform& platform, AppState& state, bool paused);
[[nodiscard]] std::expected<void, std::string> set_private_mode(Platform& platform, AppState& state, bool enabled);

// The opposite of the saved value; an unreadable setting counts as off. Results are dropped.
void toggle_capture_paused(Platform& platform, AppState& state);
void toggle_private_mode(Platform& platform, AppState& state);

}  // namespace pendulite
