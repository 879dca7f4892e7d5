#pragma once
// A click in the tray menu, on the event-loop thread.
#include <string_view>

namespace pendulite {

struct Platform;

// Unknown ids do nothing; every action's failure is dropped (the next tray refresh shows the truth).
void on_menu_event(Platform& platform, std::string_view id);

}  // namespace pendulite
