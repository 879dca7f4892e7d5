#include "capture/coalescer_lock.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace pendulite {

Guarded<CaptureCoalescer>::Guard lock_coalescer(CaptureState& state) {
  auto guard = state.coalescer.lock();
  if (!guard) {
    std::fputs(("pendulite: fatal internal error: " + std::string(kCoalescerFatalText) + "\n").c_str(), stderr);
    std::abort();
  }
  return std::move(*guard);
}

}  // namespace pendulite
