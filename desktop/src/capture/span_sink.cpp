#include "capture/span_sink.hpp"

#include <optional>
#include <tuple>

#include "capture/coalescer_lock.hpp"
#include "capture/span_writer.hpp"
#include "capture/watcher.hpp"
#include "privacy/privacy_filter.hpp"
#include "store/timestamp.hpp"

namespace pendulite {

std::expected<std::optional<Span>, std::string> filter_span(AppState& state, const Span& span) {
  std::optional<PrivacyFilter> filter;
  {
    auto session = state.session->lock();
    if (!session) {
      return std::unexpected(PoisonedLock::text());
    }
    filter = build_privacy_filter((*session)->settings);
  }
  return apply_privacy(*filter, span);
}

std::expected<bool, std::string> record_span(AppState& state, const Span& span) {
  auto filtered = filter_span(state, span);
  if (!filtered) {
    return std::unexpected(filtered.error());
  }
  if (!*filtered) {
    return false;
  }
  auto stored = state.span_store->upsert_span(**filtered);
  if (!stored) {
    return std::unexpected(stored.error().text());
  }
  return true;
}

void emit_span(const AppHandle& app, const Span& span) {
  auto state = app.state();
  if (!state) {
    return;
  }
  if (!state->span_writer) {
    std::ignore = record_span(*state, span);
    return;
  }
  // Filtered here, with the settings in force now; only what may be stored waits in memory.
  auto filtered = filter_span(*state, span);
  if (filtered && *filtered) {
    state->span_writer->enqueue(std::move(**filtered));
  }
}

void set_capture_suspension(CaptureState& capture, const AppHandle& app, const Clock& clock, SuspensionFlag which,
                            bool on) {
  if (const CaptureContext* running = capture_context(); running != nullptr && running->state.get() == &capture) {
    set_suspension(*running, which, on);
    return;
  }
  if (!on) {
    capture.flag(which).exchange(false);
    return;
  }
  std::optional<Span> span;
  {
    auto coalescer = lock_coalescer(capture);
    capture.flag(which).exchange(true);
    span = coalescer->finish(now_timestamp(clock));
  }
  if (span) {
    emit_span(app, *span);
  }
}

void capture_checkpoint(CaptureState& capture, const AppHandle& app, const Clock& clock) {
  std::optional<Span> span;
  {
    auto coalescer = lock_coalescer(capture);
    span = coalescer->checkpoint(now_timestamp(clock));
  }
  if (span) {
    emit_span(app, *span);
  }
}

}  // namespace pendulite
