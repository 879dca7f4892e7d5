/*
 * Pausing and private mode share save_flag, mirror_in_tray and read_flag, and each helper takes
 * its own lock. The session lock is released before the tray lock is taken or the window is told.
 * The toggles read the saved value and then set its opposite through the setter.
 */
#include "settings_actions.hpp"

#include "agent_status.hpp"
#include "capture/span_sink.hpp"
#include "session_settings.hpp"
#include "startup.hpp"
#include "store/coalescer.hpp"
#include "tray/refresh_tray.hpp"

namespace pendulite {
namespace {

enum class Flag { CapturePaused, PrivateMode };

std::expected<void, std::string> save_flag(AppState& state, Flag flag, bool on) {
  auto session = state.session->lock();
  if (!session) return std::unexpected(PoisonedLock::text());
  auto saved =
      flag == Flag::CapturePaused ? set_capture_paused_flag(**session, on) : set_private_mode_flag(**session, on);
  if (!saved) return std::unexpected(saved.error().text());
  return {};
}

void mirror_in_tray(Platform& platform, AppState& state, Flag flag, bool on) {
  // With no tray, with a poisoned lock, or before the tray's entries exist, the check mark is left
  // alone.
  if (platform.tray == nullptr) return;
  auto items = state.tray_items.lock();
  if (!items || !**items) return;
  // Picks the pause entry or the private entry to match the flag.
  platform.tray->set_checked(flag == Flag::CapturePaused ? (**items)->pause : (**items)->private_, on);
}

bool read_flag(AppState& state, Flag flag) {
  auto session = state.session->lock();
  // A poisoned lock reads as off, so a toggle then turns the flag on.
  if (!session) return false;
  return flag == Flag::CapturePaused ? (*session)->settings.capturePaused : (*session)->settings.privateMode;
}

}  // namespace

std::expected<void, std::string> set_capture_paused(Platform& platform, AppState& state, bool paused) {
  // Raised before the save, so capture stops even if the write fails.
  if (paused) set_capture_suspension(*state.capture, platform.handle, platform.clock, SuspensionFlag::Paused, true);
  if (auto saved = save_flag(state, Flag::CapturePaused, paused); !saved) {
    // Capture is paused all the same.
    publish_agent_status(state, platform.window);
    // On a failed save the tray is not mirrored and "settings-changed" is not sent; only the
    // status is published.
    return saved;
  }
  // Lowered only after a successful save, so a failed resume leaves capture suspended.
  if (!paused) set_capture_suspension(*state.capture, platform.handle, platform.clock, SuspensionFlag::Paused, false);
  mirror_in_tray(platform, state, Flag::CapturePaused, paused);
  // The tray's image and tooltip say paused at once, not at the next second.
  refresh_tray(platform);
  platform.window.emit("settings-changed", "null");
  publish_agent_status(state, platform.window);
  return {};
}

std::expected<void, std::string> set_private_mode(Platform& platform, AppState& state, bool enabled) {
  // A failed save returns at once: no tray mark, event or status.
  if (auto saved = save_flag(state, Flag::PrivateMode, enabled); !saved) return saved;
  mirror_in_tray(platform, state, Flag::PrivateMode, enabled);
  platform.window.emit("settings-changed", "null");
  publish_agent_status(state, platform.window);
  return {};
}

void toggle_capture_paused(Platform& platform, AppState& state) {
  (void)set_capture_paused(platform, state, !read_flag(state, Flag::CapturePaused));
}

void toggle_private_mode(Platform& platform, AppState& state) {
  (void)set_private_mode(platform, state, !read_flag(state, Flag::PrivateMode));
}

}  // namespace pendulite
