#pragma once
// The mirrored timer: the service owns it; the agent keeps a copy of the running entry for the
// tray, the shortcut and the idle and nudge checks, and asks the service to start, stop or continue.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "sync/service_context.hpp"

namespace pendulite {

inline constexpr std::string_view kTimerStartPath = "/api/timer/start";
inline constexpr std::string_view kTimerStopPath = "/api/timer/stop";
inline constexpr std::string_view kTimerContinuePath = "/api/timer/continue";

inline constexpr const char* kTimerChangedEvent = "timer-changed";

// The payload of "timer-changed" and of the command "refresh_timer": null, or the entry's id, start and
// project name (null without one).
[[nodiscard]] std::string timer_changed_payload(const std::optional<RunningEntry>& entry);

struct TimerRefresh {
  std::optional<RunningEntry> entry;  // the mirrored entry afterwards
  std::optional<std::string> error;   // why the timer could not be read (the copy is then cleared)
  bool changed = false;               // whether this refresh changed the mirrored entry
};

// Reads the timer (and, for a project the agent does not know yet, the project names) and replaces
// the copy; a failed read clears it. Ends with a tray refresh, then "timer-changed" when the copy
// changed. No lock is held during a request. A refresh that started before the one whose answer is
// mirrored already leaves the copy alone.
TimerRefresh refresh_timer_now(const ServiceContext& context);
void refresh_timer(const ServiceContext& context);

// POSTs "{}" to one of the three timer paths. Success for 200 to 299; otherwise the request's
// error text, or the status and the body ("409 …"). The copy is refreshed in every case.
[[nodiscard]] std::expected<void, std::string> post_timer_action(const ServiceContext& context, std::string_view path);

// The command "start_timer".
[[nodiscard]] std::expected<void, std::string> start_timer(const ServiceContext& context);

}  // namespace pendulite
