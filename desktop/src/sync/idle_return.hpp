#pragma once
// Time away while a timer runs: found in the captured spans, offered to the user once per absence,
// and resolved by keeping it, dropping it or splitting the entry.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "sqlite/span_store.hpp"
#include "sync/service_context.hpp"

namespace pendulite {

struct AwayPeriod {
  std::string away_start;  // the end of the last active span, as stored
  std::string away_end;    // the evaluation time

  bool operator==(const AwayPeriod&) const = default;
};

// The absence since the last active span when it lasts at least `threshold_minutes` whole minutes.
// `spans` are in start order; nothing for a threshold below 1, no active span or unreadable times.
[[nodiscard]] std::optional<AwayPeriod> find_away_period(const std::vector<StoredSpan>& spans, const std::string& now,
                                                         std::int64_t threshold_minutes);

// The timer-running branch of the presence check: brings the window forward and emits
// "idle-return-prompt" the first time an absence is seen; nothing while capture is paused.
void prompt_idle_return(const ServiceContext& context, const RunningEntry& entry, const std::vector<StoredSpan>& spans,
                        const std::string& now, std::int64_t threshold_minutes, bool capture_paused);

// The arguments of the command "resolve_idle_return".
// Members keep the names of the command's JSON arguments.
// NOLINTBEGIN(readability-identifier-naming)
struct IdleReturnChoice {
  std::string action;  // "keep", "discard" or "split"
  std::string entryId;
  std::string awayStart;
  std::string awayEnd;  // accepted, not used
  std::optional<std::string> splitAt;
};
// NOLINTEND(readability-identifier-naming)

// The command "resolve_idle_return": keep (no request), discard (stop at the away start, then
// continue the entry) or split at the chosen point. Refreshes the timer only when all went well.
[[nodiscard]] std::expected<void, std::string> resolve_idle_return(const ServiceContext& context,
                                                                   const IdleReturnChoice& choice);

inline constexpr const char* kSplitNeedsPointText = "split needs a chosen point";
inline constexpr const char* kUnknownResolutionText = "unknown idle resolution ";

}  // namespace pendulite
