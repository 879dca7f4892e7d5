#pragma once
// Overwrites secrets with zeros in a way the compiler may not drop as a dead store.
#include <cstddef>

namespace pendulite {

void secure_wipe(void* data, std::size_t size);

}  // namespace pendulite
