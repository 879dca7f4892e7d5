#pragma once
// Where captured spans go: the privacy filter built from the current settings, then the span store.
#include <expected>
#include <string>

#include "app_state.hpp"
#include "store/coalescer.hpp"
#include "store/span.hpp"

namespace pendulite {

// Filters and stores one span: true when stored, false when the filter discarded it, else the error text
// ("poisoned lock: another task failed inside", or the store's). Serves the capture and the web client.
[[nodiscard]] std::expected<bool, std::string> record_span(AppState& state, const Span& span);

// The capture's hand-over: dropped silently before the state exists, and whatever record_span says.
void emit_span(const AppHandle& app, const Span& span);

// Writes the open run out as a span ending now, keeping it open (every 30 s and on exit).
void capture_checkpoint(CaptureState& capture, const AppHandle& app);

}  // namespace pendulite
