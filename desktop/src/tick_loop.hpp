#pragma once
// The agent's heartbeat: once a second the tray, every 5 seconds a capture sample, every 30 seconds
// upload, roll-up, checkpoint, timer and the idle and nudge checks. A step that fails is simply tried
// again at its next turn.
#include <cstdint>
#include <functional>
#include <stop_token>

#include "app_state.hpp"
#include "platform/clock.hpp"

namespace pendulite {

// The steps that belong to other parts of the agent; an empty one is not there yet and is skipped.
struct TickWork {
  std::function<void()> upload;
  std::function<void(AppState&)> capture_checkpoint;
  std::function<void(AppState&)> request_capture_sample;
  std::function<void()> refresh_tray;
  // Ends with a tray refresh of its own.
  std::function<void()> refresh_timer;
  std::function<void()> idle_and_nudge;
  // Last in every tick: tells the window what changed on its own (capture flags, span counts).
  std::function<void()> publish_status;
  // After the half-minute's work (upload, roll-up, timer): gives what it freed back to the system.
  std::function<void()> release_memory;
};

// The work of tick number n (n >= 1); the roll-up reads the day from the clock.
void run_tick(const AppHandle& handle, const Clock& clock, const TickWork& work, std::uint64_t n);

// Sleeps a second on the clock, counts and runs the tick, until stop is requested; a stop ends the sleep.
void run_tick_loop(const AppHandle& handle, Clock& clock, const TickWork& work, std::stop_token stop = {});

}  // namespace pendulite
