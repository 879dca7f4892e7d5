#include "autostart.hpp"

namespace pendulite {

void sync_autostart(LoginStart& login_start, bool signed_in, bool enabled) {
  if (enabled && signed_in) {
    (void)login_start.enable();
  } else if (!enabled) {
    (void)login_start.disable();
  }
}

}  // namespace pendulite
