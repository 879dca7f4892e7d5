#include "sync/timer.hpp"

#include <nlohmann/json.hpp>

#include "service/service_json.hpp"
#include "store/timestamp.hpp"
#include "sync/service_api.hpp"
#include "token_lifecycle.hpp"

namespace pendulite {
namespace {

// A start more than this far ahead of the agent's clock is worth a line in the log; less is
// ordinary clock skew between two machines.
constexpr std::uint64_t kFutureStartToleranceMs = 60'000;

// Answers the agent cannot read come back on every refresh; each is said once.
constexpr std::string_view kTimerTopic = "timer answer";
constexpr std::string_view kProjectsTopic = "projects answer";

std::optional<std::string> cached_project_name(AppState& state, const std::string& project_id) {
  auto names = state.project_names.lock();
  if (!names) return std::nullopt;
  const auto it = (*names)->find(project_id);
  if (it == (*names)->end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> fetch_project_name(const ServiceContext& context, const std::string& project_id) {
  auto answer = api_request(context, "GET", "/api/projects");
  if (!answer || answer->status != 200) return std::nullopt;
  auto decoded = decode_projects_response(answer->body);
  if (!decoded) {
    say_once(context, kProjectsTopic, "the service's project list is not understood: " + decoded.error());
    return std::nullopt;
  }
  forget_said(context, kProjectsTopic);
  auto names = context.state.project_names.lock();
  if (!names) return std::nullopt;
  (*names)->clear();
  for (auto& row : decoded->projects) (**names)[row.id] = row.name;
  const auto it = (*names)->find(project_id);
  if (it == (*names)->end()) return std::nullopt;
  return it->second;
}

// The service's copy is kept as it came; a start the agent cannot read, or one far in the future,
// is only reported, once per entry.
void report_odd_start(const ServiceContext& context, const RunningEntry& entry) {
  const auto started = parse_timestamp_ms(entry.startedAt);
  if (!started) {
    log_line(context, "the running timer's start \"" + entry.startedAt + "\" is not a timestamp");
  } else if (*started > wall_now_ms(context.clock) + kFutureStartToleranceMs) {
    log_line(context, "the running timer starts in the future (" + entry.startedAt + ")");
  }
}

}  // namespace

std::string timer_changed_payload(const std::optional<RunningEntry>& entry) {
  if (!entry) return "null";
  nlohmann::ordered_json out;
  out["id"] = entry->id;
  out["startedAt"] = entry->startedAt;
  out["projectName"] = entry->project_name ? nlohmann::ordered_json(*entry->project_name) : nullptr;
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

TimerRefresh refresh_timer_now(const ServiceContext& context) {
  AppState& state = context.state;
  // Numbered before anything is asked: an answer to an older question must not replace a newer one.
  const std::uint64_t number = ++state.timer_refreshes_started;
  bool signed_in = false;
  if (auto session = state.session->lock()) signed_in = (*session)->tokens.has_value();

  TimerRefresh result;
  std::optional<RunningEntry> next;
  bool asked = false;
  if (!signed_in) {
    result.error = std::string(kNotSignedInText);
  } else {
    asked = true;
    auto answer = api_request(context, "GET", "/api/timer");
    if (!answer) {
      result.error = answer.error();
    } else if (answer->status != 200) {
      result.error = status_text(*answer);
    } else {
      auto decoded = decode_timer_response(answer->body);
      if (!decoded) {
        say_once(context, kTimerTopic, "the service's timer answer is not understood: " + decoded.error());
        result.error = "the service's timer answer is not understood: " + decoded.error();
      } else {
        forget_said(context, kTimerTopic);
      }
      if (decoded && decoded->entry) {
        TimerEntry& entry = *decoded->entry;
        next = RunningEntry{std::move(entry.id), std::move(entry.startedAt), std::nullopt};
        if (entry.projectId) {
          next->project_name = cached_project_name(state, *entry.projectId);
          if (!next->project_name) next->project_name = fetch_project_name(context, *entry.projectId);
        }
      }
    }
  }

  if (asked) {
    bool still_signed_in = true;
    if (auto session = state.session->lock()) still_signed_in = (*session)->tokens.has_value();
    // The token was rejected while the request ran.
    if (!still_signed_in) context.window.emit("auth-changed", "false");
  }

  if (auto running = state.running_entry.lock()) {
    if (number < state.timer_refresh_mirrored) {
      // A refresh that started later has already mirrored its answer, which is newer than this one.
      result.entry = **running;
    } else {
      state.timer_refresh_mirrored = number;
      if (next && **running != next) report_odd_start(context, *next);
      result.changed = **running != next;
      **running = next;
      result.entry = std::move(next);
    }
  }
  if (context.refresh_tray) context.refresh_tray();
  if (result.changed) context.window.emit(kTimerChangedEvent, timer_changed_payload(result.entry));
  return result;
}

void refresh_timer(const ServiceContext& context) { (void)refresh_timer_now(context); }

std::expected<void, std::string> post_timer_action(const ServiceContext& context, std::string_view path) {
  std::expected<void, std::string> result;
  auto answer = api_request(context, "POST", path, std::string("{}"));
  if (!answer) {
    result = std::unexpected(answer.error());
  } else if (!is_success(*answer)) {
    result = std::unexpected(status_text(*answer));
  }
  // The window hears of every action's outcome, also when the mirrored entry stayed the same.
  if (const TimerRefresh refreshed = refresh_timer_now(context); !refreshed.changed) {
    context.window.emit(kTimerChangedEvent, timer_changed_payload(refreshed.entry));
  }
  return result;
}

std::expected<void, std::string> start_timer(const ServiceContext& context) {
  return post_timer_action(context, kTimerStartPath);
}

}  // namespace pendulite
