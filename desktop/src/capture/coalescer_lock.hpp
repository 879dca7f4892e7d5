#pragma once
#include "store/coalescer.hpp"

namespace pendulite {

// The coalescer under its lock. A lock left poisoned by a failure on another thread means the open run
// can no longer be trusted: that is a fatal internal error ("capture coalescer").
[[nodiscard]] Guarded<CaptureCoalescer>::Guard lock_coalescer(CaptureState& state);

}  // namespace pendulite
