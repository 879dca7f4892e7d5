#pragma once
// Time as the agent sees it: every timer and the tick loop read this, so tests can run hours in milliseconds.
#include <chrono>
#include <cstdint>

namespace pendulite {

class Clock {
public:
  virtual ~Clock() = default;
  // Milliseconds since the Unix epoch; negative before it.
  [[nodiscard]] virtual std::int64_t wall_ms() const = 0;
  [[nodiscard]] virtual std::chrono::steady_clock::time_point monotonic() const = 0;
  virtual void sleep_for(std::chrono::milliseconds duration) = 0;
};

class SystemClock final : public Clock {
public:
  [[nodiscard]] std::int64_t wall_ms() const override;
  [[nodiscard]] std::chrono::steady_clock::time_point monotonic() const override;
  void sleep_for(std::chrono::milliseconds duration) override;
};

}  // namespace pendulite
