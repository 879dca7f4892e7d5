#pragma once
// Login start follows the setting, but is only ever created for a signed-in user: an agent that
// cannot sign in has no business starting with every login.
#include "platform/login_start.hpp"
#include "session.hpp"

namespace pendulite {

// Enabled and signed in: on. Not enabled: off. Enabled but signed out: left as it is. Failures are ignored.
void sync_autostart(LoginStart& login_start, bool signed_in, bool enabled);

// After a successful sign-in, with the session held: signed in, and the session's setting. Without a
// login start facility, nothing.
void sync_autostart_after_sign_in(LoginStart* login_start, const Session& session);

}  // namespace pendulite
