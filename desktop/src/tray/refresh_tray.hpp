#pragma once
// Once a second, and after every timer refresh: the tooltip, the timer entries' enabled states and the
// check marks, from the state as it is now. A check mark that shows anything but the saved setting
// (after a failed save) comes back to the setting here.
namespace pendulite {

struct Platform;

// Does nothing before the state exists or without a tray. Lock order: tray items, then session.
void refresh_tray(Platform& platform);

}  // namespace pendulite
