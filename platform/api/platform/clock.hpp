#pragma once
// Time as the agent sees it: every timer and the tick loop read this, so tests can run hours in milliseconds.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <thread>

namespace pendulite {

class Clock {
public:
  virtual ~Clock() = default;
  // Milliseconds since the Unix epoch; negative before it.
  [[nodiscard]] virtual std::int64_t wall_ms() const = 0;
  [[nodiscard]] virtual std::chrono::steady_clock::time_point monotonic() const = 0;
  virtual void sleep_for(std::chrono::milliseconds duration) = 0;
  // The same, but a stop request ends the wait at once (a clock that only pretends to sleep needs nothing more).
  virtual void sleep_unless_stopped(std::chrono::milliseconds duration, std::stop_token stop) {
    if (!stop.stop_requested()) sleep_for(duration);
  }
};

// The standard library's clocks: portable, so every platform shares it.
class SystemClock final : public Clock {
public:
  [[nodiscard]] std::int64_t wall_ms() const override {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  }
  [[nodiscard]] std::chrono::steady_clock::time_point monotonic() const override {
    return std::chrono::steady_clock::now();
  }
  void sleep_for(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
  void sleep_unless_stopped(std::chrono::milliseconds duration, std::stop_token stop) override {
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    woken.wait_for(lock, stop, duration, [] { return false; });
  }
};

}  // namespace pendulite
