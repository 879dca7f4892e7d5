/*
 * Real Clock implementation: wall milliseconds from the system clock, monotonic instants from the
 * steady clock, and a blocking sleep on the calling thread.
 */
#include "platform/clock.hpp"

#include <thread>

namespace pendulite {

std::int64_t SystemClock::wall_ms() const {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::chrono::steady_clock::time_point SystemClock::monotonic() const { return std::chrono::steady_clock::now(); }

void SystemClock::sleep_for(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

}  // namespace pendulite
