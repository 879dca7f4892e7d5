#pragma once
// The foreground watcher: samples the window the user works in into the coalescer, keeps capture still
// while the session is locked, the machine sleeps or the user paused, and runs the capture thread.
#include <cstdint>
#include <string_view>

#include "capture/capture_context.hpp"
#include "store/coalescer.hpp"

namespace pendulite {

inline constexpr std::string_view kCaptureThreadName = "pendulite-capture-events";
// No keyboard or mouse input for this long makes a sample idle.
inline constexpr std::uint32_t kIdleThresholdMs = 120'000;

// Reads the foreground window once and hands the observation (or its absence) to the coalescer.
// Callable from any thread; a call made while this thread is already sampling makes that sample run again.
void sample_foreground(const CaptureContext& context);

// Raising a flag closes the open run now; lowering it asks for a fresh sample.
void set_suspension(const CaptureContext& context, SuspensionFlag which, bool on);

// Asks the capture thread for a sample, or samples here when it has no loop running or posting fails.
void request_sample(const CaptureContext& context);

// Sets the process-wide context once and starts the capture thread. A second call changes nothing and
// returns false.
bool start_capture(CaptureContext context);

// Ends the capture thread's loop through its stop token and joins it. The context stays, so samples taken
// directly (request_sample falls back to one) still work; the loop is not started again.
void stop_capture();

// The context set by start_capture, or null before it ran.
[[nodiscard]] const CaptureContext* capture_context();

}  // namespace pendulite
