#pragma once
// Where captured spans go: the privacy filter built from the current settings, then the span store.
#include <expected>
#include <optional>
#include <string>

#include "app_state.hpp"
#include "platform/clock.hpp"
#include "store/coalescer.hpp"
#include "store/span.hpp"

namespace pendulite {

// The span as the privacy filter built from the current settings leaves it; nothing when it is discarded.
[[nodiscard]] std::expected<std::optional<Span>, std::string> filter_span(AppState& state, const Span& span);

// Filters and stores one span: true when stored, false when the filter discarded it, else the error text
// ("poisoned lock: another task failed inside", or the store's). Serves the capture and the web client.
[[nodiscard]] std::expected<bool, std::string> record_span(AppState& state, const Span& span);

// The capture's hand-over: dropped silently before the state exists; otherwise filtered and queued on
// the state's span writer (written directly when there is none), so the store never holds up capture.
void emit_span(const AppHandle& app, const Span& span);

// set_suspension for callers that hold only the state and the application handle (the pause action of the
// tray and of the commands): through the running capture when there is one; otherwise raising still
// closes the open run, and lowering has no capture thread to ask for a sample.
void set_capture_suspension(CaptureState& capture, const AppHandle& app, const Clock& clock, SuspensionFlag which,
                            bool on);

// Writes the open run out as a span ending at the clock's now, keeping it open (every 30 s and on exit).
void capture_checkpoint(CaptureState& capture, const AppHandle& app, const Clock& clock);

}  // namespace pendulite
