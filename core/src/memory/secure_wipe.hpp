#pragma once
// Overwrites secrets (keys, token texts) before their memory is given back, in a way the compiler may
// not leave out as a dead store.
#include <cstddef>

namespace pendulite {

void secure_wipe(void* data, std::size_t size);

}  // namespace pendulite
