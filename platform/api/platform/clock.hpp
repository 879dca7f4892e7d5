#pragma once
// Time as the agent sees it: every timer and the tick loop read this, so tests can run hours in milliseconds.
#include <chrono>
#include <cstdint>
#include <thread>

namespace pendulite {

class Clock {
public:
  virtual ~Clock() = default;
  // Milliseconds since the Unix epoch; negative before it.
  [[nodiscard]] virtual std::int64_t wall_ms() const = 0;
  [[nodiscard]] virtual std::chrono::steady_clock::time_point monotonic() const = 0;
  virtual void sleep_for(std::chrono::milliseconds duration) = 0;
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
};

}  // namespace pendulite
