#include "store/coalescer.hpp"

#include <utility>

namespace pendulite {

namespace {

Span close_run(const CurrentRun& run, std::string_view end) {
  return Span{.app = run.app, .title = run.title, .start = run.start, .end = std::string(end), .idle = run.idle};
}

CurrentRun open_run(const Observation& observation, std::string_view start) {
  return CurrentRun{
      .app = observation.app, .title = observation.title, .start = std::string(start), .idle = observation.idle};
}

}  // namespace

std::optional<Span> CaptureCoalescer::observe(const Observation& observation, std::string_view now) {
  if (!run_) {
    run_ = open_run(observation, now);
    return std::nullopt;
  }
  // Compared exactly as captured, before any privacy rule rewrites the title.
  if (run_->app == observation.app && run_->title == observation.title && run_->idle == observation.idle) {
    return std::nullopt;
  }
  // No ordering test here: a span whose end does not sort after its start is refused by the store,
  // and the new run must start regardless.
  Span closed = close_run(*run_, now);
  run_ = open_run(observation, now);
  return closed;
}

std::optional<Span> CaptureCoalescer::finish(std::string_view now) {
  if (!run_ || !timestamp_after(now, run_->start)) {
    return std::nullopt;
  }
  Span closed = close_run(*run_, now);
  run_.reset();
  return closed;
}

std::optional<Span> CaptureCoalescer::checkpoint(std::string_view now) const {
  if (!run_ || !timestamp_after(now, run_->start)) {
    return std::nullopt;
  }
  return close_run(*run_, now);
}

std::atomic<bool>& CaptureState::flag(SuspensionFlag which) {
  switch (which) {
    case SuspensionFlag::Locked:
      return locked;
    case SuspensionFlag::Suspended:
      return suspended;
    case SuspensionFlag::Paused:
      break;
  }
  return paused;
}

bool CaptureState::any_suspension() const { return locked.load() || suspended.load() || paused.load(); }

}  // namespace pendulite
