/*
 * Brings the tray's tooltip, icon and menu states in line with the session and running entry as
 * read now. Each value is copied under its own short lock, and menu rows are touched only once the
 * tray items have been built.
 */
#include "tray/refresh_tray.hpp"

#include "startup.hpp"
#include "tray/tray_tooltip.hpp"

namespace pendulite {

void refresh_tray(Platform& platform) {
  auto state = platform.handle.state();
  if (!state || platform.tray == nullptr) return;
  TrayIcon& tray = *platform.tray;
  // The tick's refresh and the one after a timer action must not cross: the later copy is shown last.
  const std::lock_guard<std::mutex> serial(state->tray_refresh);

  bool signed_in = false;
  if (auto session = state->session->lock()) signed_in = (*session)->tokens.has_value();
  bool paused = false;
  if (auto session = state->session->lock()) paused = (*session)->settings.capturePaused;
  std::optional<RunningEntry> running;
  if (auto entry = state->running_entry.lock()) running = **entry;

  tray.set_tooltip(tray_tooltip(running, platform.clock.wall_ms(), paused));
  if (!platform.window_icon.empty()) tray.set_icon(tray_image(platform.window_icon, paused, running.has_value()));

  auto items = state->tray_items.lock();
  // Before the menu is built only the tooltip and icon change.
  if (!items || !**items) return;
  const TrayItems& handles = ***items;
  // Start and Continue need a signed-in user and no running entry, and Stop needs a running one,
  // so while signed out all three are disabled.
  tray.set_enabled(handles.start, signed_in && !running);
  tray.set_enabled(handles.stop, signed_in && running);
  tray.set_enabled(handles.continue_, signed_in && !running);
  tray.set_checked(handles.pause, paused);
  bool private_mode = false;
  if (auto session = state->session->lock()) private_mode = (*session)->settings.privateMode;
  tray.set_checked(handles.private_, private_mode);
}

}  // namespace pendulite
