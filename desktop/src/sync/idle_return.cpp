#include "sync/idle_return.hpp"

#include <variant>

#include "json/strict_json.hpp"
#include "show_main_window.hpp"
#include "store/timestamp.hpp"
#include "sync/service_api.hpp"
#include "sync/timer.hpp"

namespace pendulite {
namespace {

struct Keep {};
struct Discard {};
struct Split {
  std::string at;
};
using IdleResolution = std::variant<Keep, Discard, Split>;

std::expected<IdleResolution, std::string> parse_resolution(const IdleReturnChoice& choice) {
  if (choice.action == "keep") return Keep{};
  if (choice.action == "discard") return Discard{};
  if (choice.action == "split") {
    if (!choice.splitAt) return std::unexpected(std::string(kSplitNeedsPointText));
    return Split{*choice.splitAt};
  }
  return std::unexpected(std::string(kUnknownResolutionText) + choice.action);
}

// A compact JSON object with one string member.
std::string one_member_body(std::string_view name, std::string_view value) {
  std::string body = "{";
  append_json_string(body, name);
  body.push_back(':');
  append_json_string(body, value);
  body.push_back('}');
  return body;
}

std::expected<void, std::string> post(const ServiceContext& context, const std::string& path, std::string body) {
  auto answer = api_request(context, "POST", path, std::move(body));
  if (!answer) return std::unexpected(answer.error());
  if (!is_success(*answer)) return std::unexpected(status_text(*answer));
  return {};
}

std::string prompt_payload(const std::string& entry_id, const AwayPeriod& period) {
  std::string payload = R"({"entryId":)";
  append_json_string(payload, entry_id);
  payload += R"(,"awayStart":)";
  append_json_string(payload, period.away_start);
  payload += R"(,"awayEnd":)";
  append_json_string(payload, period.away_end);
  payload.push_back('}');
  return payload;
}

}  // namespace

std::optional<AwayPeriod> find_away_period(const std::vector<StoredSpan>& spans, const std::string& now,
                                           std::int64_t threshold_minutes) {
  if (threshold_minutes <= 0 || spans.empty()) return std::nullopt;
  const StoredSpan* last_active = nullptr;
  for (const StoredSpan& span : spans) {
    if (span.idle) continue;
    if (last_active == nullptr || span.end >= last_active->end) last_active = &span;
  }
  if (last_active == nullptr) return std::nullopt;

  const auto end_ms = parse_timestamp_ms(last_active->end);
  const auto now_ms = parse_timestamp_ms(now);
  if (!end_ms || !now_ms) return std::nullopt;
  const std::uint64_t away = *end_ms > *now_ms ? 0 : *now_ms - *end_ms;
  if (away / 60'000 < static_cast<std::uint64_t>(threshold_minutes)) return std::nullopt;
  return AwayPeriod{last_active->end, now};
}

void prompt_idle_return(const ServiceContext& context, const RunningEntry& entry, const std::vector<StoredSpan>& spans,
                        const std::string& now, std::int64_t threshold_minutes, bool capture_paused) {
  if (capture_paused) return;
  const auto period = find_away_period(spans, now, threshold_minutes);
  {
    auto key = context.state.last_prompted_away_start.lock();
    if (!key) return;
    if (!period) {
      (*key)->reset();
      return;
    }
    if (**key == period->away_start) return;
    **key = period->away_start;
  }
  show_main_window(context.window);
  context.window.emit("idle-return-prompt", prompt_payload(entry.id, *period));
}

std::expected<void, std::string> resolve_idle_return(const ServiceContext& context, const IdleReturnChoice& choice) {
  auto resolution = parse_resolution(choice);
  if (!resolution) return std::unexpected(resolution.error());

  if (std::holds_alternative<Discard>(*resolution)) {
    if (auto stopped = post(context, std::string(kTimerStopPath), one_member_body("stoppedAt", choice.awayStart));
        !stopped) {
      return stopped;
    }
    if (auto continued = post(context, std::string(kTimerContinuePath), one_member_body("entryId", choice.entryId));
        !continued) {
      return continued;
    }
  } else if (const auto* split = std::get_if<Split>(&*resolution)) {
    const std::string path = "/api/entries/" + path_segment(choice.entryId) + "/split";
    if (auto done = post(context, path, one_member_body("at", split->at)); !done) return done;
  }
  refresh_timer(context);
  return {};
}

}  // namespace pendulite
