/*
 * Forwards to SecureZeroMemory.
 */
#include <windows.h>

#include "crypto/wipe.hpp"

namespace pendulite {

void secure_wipe(void* data, std::size_t size) { SecureZeroMemory(data, size); }

}  // namespace pendulite
