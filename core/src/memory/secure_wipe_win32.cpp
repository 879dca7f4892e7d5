/*
 * Wipes through SecureZeroMemory, which compilers do not optimise away.
 */
#include <windows.h>

#include "memory/secure_wipe.hpp"

namespace pendulite {

void secure_wipe(void* data, std::size_t size) { SecureZeroMemory(data, size); }

}  // namespace pendulite
