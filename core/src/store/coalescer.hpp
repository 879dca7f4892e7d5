#pragma once
// Turns the stream of foreground observations into spans: one open run at a time, closed whenever
// what the user is doing changes, and written out (without closing) at every checkpoint.
#include <atomic>
#include <optional>
#include <string>
#include <string_view>

#include "store/span.hpp"
#include "sync/guarded.hpp"

namespace pendulite {

// What one foreground sample yields.
struct Observation {
  std::string app;
  std::string title;
  bool idle = false;

  bool operator==(const Observation&) const = default;
};

// An observation plus the time at which it was first seen.
struct CurrentRun {
  std::string app;
  std::string title;
  std::string start;
  bool idle = false;

  bool operator==(const CurrentRun&) const = default;
};

// Every operation runs under the capture state's mutex and yields at most one finished span.
class CaptureCoalescer {
public:
  // A different observation closes the run at `now` and opens a new one; an equal one is dropped.
  [[nodiscard]] std::optional<Span> observe(const Observation& observation, std::string_view now);
  // Closes and removes the run, unless `now` does not sort after its start (then it stays open).
  [[nodiscard]] std::optional<Span> finish(std::string_view now);
  // Writes the run out with `now` as its end and keeps it open with the same start.
  [[nodiscard]] std::optional<Span> checkpoint(std::string_view now) const;

  [[nodiscard]] const std::optional<CurrentRun>& current_run() const { return run_; }

private:
  std::optional<CurrentRun> run_;
};

enum class SuspensionFlag { Locked, Suspended, Paused };

// The one capture state of the agent: the coalescer behind its mutex and the three flags that
// keep capture still while the session is locked, the machine sleeps or the user paused.
struct CaptureState {
  Guarded<CaptureCoalescer> coalescer;
  std::atomic<bool> locked{false};
  std::atomic<bool> suspended{false};
  std::atomic<bool> paused{false};

  [[nodiscard]] std::atomic<bool>& flag(SuspensionFlag which);
  [[nodiscard]] bool any_suspension() const;
};

// The text of the fatal error raised when the coalescer's mutex was left poisoned.
inline constexpr std::string_view kCoalescerFatalText = "capture coalescer";

}  // namespace pendulite
