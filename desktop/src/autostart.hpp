#pragma once
// Login start follows the setting, but is only ever created for a signed-in user: an agent that
// cannot sign in has no business starting with every login.
#include "platform/login_start.hpp"

namespace pendulite {

// Enabled and signed in: on. Not enabled: off. Enabled but signed out: left as it is. Failures are ignored.
void sync_autostart(LoginStart& login_start, bool signed_in, bool enabled);

}  // namespace pendulite
