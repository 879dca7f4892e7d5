#pragma once
// The periodic presence check: with no timer running and a while of unbroken work, a nudge to start
// one; with a timer running, the idle-return check. Uses the service's settings, fetched each time.
#include <cstdint>
#include <string>
#include <vector>

#include "sqlite/span_store.hpp"
#include "sync/service_context.hpp"

namespace pendulite {

inline constexpr std::int64_t kDefaultIdleThresholdMinutes = 10;
inline constexpr std::int64_t kDefaultNudgeAfterMinutes = 20;
inline constexpr std::uint64_t kPresenceWindowMs = 43'200'000;
inline constexpr std::uint64_t kActivityGapToleranceMs = 120'000;

struct PresenceSettings {
  std::int64_t idle_threshold_minutes = kDefaultIdleThresholdMinutes;
  std::int64_t nudge_after_minutes = kDefaultNudgeAfterMinutes;

  bool operator==(const PresenceSettings&) const = default;
};

// "/api/settings", each value taken when it is a JSON integer that fits 64 bits; the defaults
// otherwise and whenever the settings cannot be fetched.
[[nodiscard]] PresenceSettings fetch_presence_settings(const ServiceContext& context);

// The walk back from now through the unbroken run of active spans, latest start first: take() says
// whether the span continues the run.
class ActiveRun {
public:
  explicit ActiveRun(std::uint64_t now_ms) : reference_ms_(now_ms) {}
  bool take(const StoredSpan& span);
  [[nodiscard]] std::uint64_t minutes() const { return total_ms_ / 60'000; }

private:
  // What the next span must end near: now, then the start of the span taken last.
  std::uint64_t reference_ms_;
  std::uint64_t total_ms_ = 0;
};

// Whole minutes of the unbroken run of active spans that ends within 2 minutes of now, pieces of
// it separated by gaps of at most 2 minutes (the gaps not counted).
[[nodiscard]] std::uint64_t active_minutes(std::vector<StoredSpan> spans, const std::string& now);

// Spans read from the store a page at a time while the run is walked back.
inline constexpr std::int64_t kPresencePage = 64;

// What the presence check reads of [since, now): the stored spans completed by the spans still waiting
// for the store and by the open capture run (ending at now), each replacing a stored span of the same
// start. Of those, only what decides the check, in start order: the run that ends now with the span
// that breaks it, and the active span with the greatest end. active_minutes and find_away_period
// answer on it as on every span of the twelve hours, which at the end of a day are thousands.
[[nodiscard]] StoreResult<std::vector<StoredSpan>> presence_spans(AppState& state, const std::string& since,
                                                                  const std::string& now);

// Every 30 ticks, after the timer refresh. Skipped entirely while signed out.
void evaluate_presence(const ServiceContext& context);

}  // namespace pendulite
