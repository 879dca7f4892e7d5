#include "autostart.hpp"

namespace pendulite {

void sync_autostart(LoginStart& login_start, bool signed_in, bool enabled) {
  if (enabled && signed_in) {
    (void)login_start.enable();
  } else if (!enabled) {
    (void)login_start.disable();
  }
}

void sync_autostart_after_sign_in(LoginStart* login_start, const Session& session) {
  if (login_start != nullptr) sync_autostart(*login_start, true, session.settings.autostart);
}

}  // namespace pendulite
