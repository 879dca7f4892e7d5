/*
 * Initialises libgcrypt once per process; if the version check fails, every call reports not
 * ready.
 */
#include "crypto/gcrypt_win32.hpp"

#include <gcrypt.h>

namespace pendulite {

bool gcrypt_ready() {
  static const bool ready = [] {
    if (gcry_check_version(GCRYPT_VERSION) == nullptr) return false;
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return true;
  }();
  return ready;
}

}  // namespace pendulite
