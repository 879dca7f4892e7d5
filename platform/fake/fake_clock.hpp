#pragma once
#include <atomic>

#include "platform/clock.hpp"

namespace pendulite {

// A clock that moves only when slept on or advanced: hours of ticks run in milliseconds.
class FakeClock final : public Clock {
public:
  explicit FakeClock(std::int64_t start_wall_ms = 1'714'557'600'000) : wall_ms_(start_wall_ms) {}
  [[nodiscard]] std::int64_t wall_ms() const override { return wall_ms_.load(); }
  [[nodiscard]] std::chrono::steady_clock::time_point monotonic() const override {
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(steady_ms_.load()));
  }
  void sleep_for(std::chrono::milliseconds duration) override { advance(duration); }
  void advance(std::chrono::milliseconds duration) {
    wall_ms_ += duration.count();
    steady_ms_ += duration.count();
    slept_ms_ += duration.count();
  }
  // The user sets the wall clock: the monotonic time does not move.
  void set_wall_ms(std::int64_t ms) { wall_ms_ = ms; }
  [[nodiscard]] std::int64_t slept_ms() const { return slept_ms_.load(); }

private:
  std::atomic<std::int64_t> wall_ms_;
  std::atomic<std::int64_t> steady_ms_{0};
  std::atomic<std::int64_t> slept_ms_{0};
};

}  // namespace pendulite
