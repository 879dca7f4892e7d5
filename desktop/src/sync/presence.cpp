#include "sync/presence.hpp"

#include <algorithm>
#include <map>

#include "capture/coalescer_lock.hpp"
#include "capture/span_sink.hpp"
#include "capture/span_writer.hpp"
#include "service/service_json.hpp"
#include "show_main_window.hpp"
#include "store/timestamp.hpp"
#include "sync/idle_return.hpp"
#include "sync/service_api.hpp"

namespace pendulite {
namespace {

void nudge_if_due(const ServiceContext& context, const std::vector<StoredSpan>& spans, const std::string& now,
                  const PresenceSettings& settings, bool capture_paused) {
  if (auto key = context.state.last_prompted_away_start.lock()) (*key)->reset();
  const std::uint64_t active = active_minutes(spans, now);
  {
    auto nudged = context.state.nudged.lock();
    if (!nudged) return;
    const bool due = !capture_paused && settings.nudge_after_minutes >= 1 &&
                     active >= static_cast<std::uint64_t>(settings.nudge_after_minutes);
    if (!due) {
      **nudged = false;
      return;
    }
    if (**nudged) return;
    **nudged = true;
  }
  show_main_window(context.window);
  context.window.emit("no-timer-nudge", R"({"activeMinutes":)" + std::to_string(active) + "}");
}

}  // namespace

StoreResult<std::vector<StoredSpan>> presence_spans(AppState& state, const std::string& since, const std::string& now) {
  // The newer forms of spans, keyed by start as the store keys its rows: each replaces the stored span
  // of its start.
  std::map<std::string, StoredSpan> newer;
  const auto add = [&](const Span& span) {
    if (span.start < since || !(span.start < now)) return;
    auto& row = newer[span.start];
    row.app = span.app;
    row.title = span.title;
    row.start = span.start;
    row.end = span.end;
    row.idle = span.idle;
    row.uploaded = false;
  };
  // While the store refuses writes, the work of the last minutes exists only in the writer's queue.
  if (state.span_writer) {
    for (const Span& span : state.span_writer->queued_spans()) add(span);
  }
  // The open run is written only every 30 seconds; it counts up to now, as it will once written.
  if (state.capture) {
    std::optional<Span> open;
    {
      auto coalescer = lock_coalescer(*state.capture);
      open = coalescer->checkpoint(now);
    }
    if (open) {
      if (auto filtered = filter_span(state, *open); filtered && *filtered) add(**filtered);
    }
  }

  std::vector<StoredSpan> spans;
  const auto now_ms = parse_timestamp_ms(now);
  // The run that ends now, walked back from the latest start, stored and newer spans merged; the span
  // that breaks it is kept too, as the walk sees it.
  if (now_ms) {
    ActiveRun run(*now_ms);
    auto next_newer = newer.rbegin();
    std::vector<StoredSpan> page;
    std::size_t in_page = 0;
    std::optional<std::string> below;
    bool stored_done = false;
    while (true) {
      if (in_page == page.size() && !stored_done) {
        auto read = state.span_store->newest_between(since, now, below, kPresencePage);
        if (!read) return std::unexpected(read.error());
        page = std::move(*read);
        in_page = 0;
        stored_done = page.size() < static_cast<std::size_t>(kPresencePage);
        if (!page.empty()) below = page.back().start;
      }
      const StoredSpan* stored = in_page < page.size() ? &page[in_page] : nullptr;
      if (stored != nullptr && newer.contains(stored->start)) {
        ++in_page;
        continue;
      }
      StoredSpan span;
      if (next_newer != newer.rend() && (stored == nullptr || next_newer->first > stored->start)) {
        span = (next_newer++)->second;
      } else if (stored != nullptr) {
        span = page[in_page++];
      } else {
        break;
      }
      const bool goes_on = run.take(span);
      spans.push_back(std::move(span));
      if (!goes_on) break;
    }
  }
  // The active span with the greatest end, which the absence is measured from, wherever it lies.
  std::vector<std::string> replaced;
  replaced.reserve(newer.size());
  for (const auto& [start, span] : newer) replaced.push_back(start);
  auto last = state.span_store->last_active_between(since, now, replaced);
  if (!last) return std::unexpected(last.error());
  for (const auto& [start, span] : newer) {
    if (!span.idle && (!*last || span.end >= (*last)->end)) *last = span;
  }
  if (*last && std::ranges::none_of(spans, [&](const StoredSpan& s) { return s.start == (*last)->start; })) {
    spans.push_back(std::move(**last));
  }
  std::ranges::sort(spans, [](const StoredSpan& a, const StoredSpan& b) { return a.start < b.start; });
  return spans;
}

PresenceSettings fetch_presence_settings(const ServiceContext& context) {
  PresenceSettings settings;
  auto answer = api_request(context, "GET", "/api/settings");
  if (!answer || answer->status != 200) return settings;
  auto decoded = decode_settings_response(answer->body);
  // Fetched on every evaluation: an unreadable answer is said once, not every 30 seconds.
  constexpr std::string_view kTopic = "settings answer";
  if (!decoded) {
    say_once(context, kTopic, "the service's settings are not understood: " + decoded.error() + "; using the defaults");
    return settings;
  }
  forget_said(context, kTopic);
  if (auto idle = integer_setting(*decoded, "idleThresholdMinutes")) settings.idle_threshold_minutes = *idle;
  if (auto nudge = integer_setting(*decoded, "nudgeAfterMinutes")) settings.nudge_after_minutes = *nudge;
  return settings;
}

bool ActiveRun::take(const StoredSpan& span) {
  const auto start = parse_timestamp_ms(span.start);
  const auto end = parse_timestamp_ms(span.end);
  if (!start || !end || span.idle) return false;
  const std::uint64_t gap = *end > reference_ms_ ? 0 : reference_ms_ - *end;
  if (gap > kActivityGapToleranceMs) return false;
  if (*end >= *start) total_ms_ += *end - *start;
  reference_ms_ = *start;
  return true;
}

std::uint64_t active_minutes(std::vector<StoredSpan> spans, const std::string& now) {
  const auto now_ms = parse_timestamp_ms(now);
  if (!now_ms) return 0;
  std::stable_sort(spans.begin(), spans.end(),
                   [](const StoredSpan& a, const StoredSpan& b) { return a.start < b.start; });
  ActiveRun run(*now_ms);
  for (auto it = spans.rbegin(); it != spans.rend() && run.take(*it); ++it) {
  }
  return run.minutes();
}

void evaluate_presence(const ServiceContext& context) {
  AppState& state = context.state;
  {
    auto session = state.session->lock();
    if (!session || !(*session)->tokens) return;
  }
  const std::string now = format_timestamp(wall_now_ms(context.clock));
  const auto now_ms = parse_timestamp_ms(now);
  if (!now_ms) return;
  const std::string since = format_timestamp(*now_ms > kPresenceWindowMs ? *now_ms - kPresenceWindowMs : 0);
  auto read = presence_spans(state, since, now);
  if (!read) return;
  const std::vector<StoredSpan>& spans = *read;

  const PresenceSettings settings = fetch_presence_settings(context);

  std::optional<RunningEntry> running;
  {
    auto held = state.running_entry.lock();
    if (!held) return;
    running = **held;
  }
  bool capture_paused = false;
  if (auto session = state.session->lock()) capture_paused = (*session)->settings.capturePaused;

  if (!running) {
    nudge_if_due(context, spans, now, settings, capture_paused);
    return;
  }
  if (auto nudged = state.nudged.lock()) **nudged = false;
  prompt_idle_return(context, *running, spans, now, settings.idle_threshold_minutes, capture_paused);
}

}  // namespace pendulite
