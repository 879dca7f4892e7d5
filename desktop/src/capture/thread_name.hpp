#pragma once
#include <string_view>

namespace pendulite {

// Names the calling thread for debuggers and crash reports; the kernel keeps at most 15 bytes of it.
void name_this_thread(std::string_view name);

}  // namespace pendulite
