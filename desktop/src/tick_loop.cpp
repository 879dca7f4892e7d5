/*
 * Runs the agent's periodic work off a tick counter: run_tick_loop sleeps a second, raises n and
 * hands it to run_tick, which picks steps by n's remainders. Multiples of 30 run upload, roll-up,
 * checkpoint, timer, idle checks and memory release, every fifth tick takes a capture sample, and
 * every tick ends by publishing status. Tick 30 or 60 meets both the 30 and the 5 branches.
 */
#include "tick_loop.hpp"

#include <chrono>
#include <limits>

#include "store/timestamp.hpp"

namespace pendulite {

void run_tick(const AppHandle& handle, const Clock& clock, const TickWork& work, std::uint64_t n) {
  if (n % 30 == 0) {
    if (work.upload) work.upload();
    if (auto state = handle.state()) (void)state->span_store->roll_up_and_prune(now_timestamp(clock));
    if (auto state = handle.state(); state && work.capture_checkpoint) work.capture_checkpoint(*state);
  }
  if (n % 5 == 0) {
    if (auto state = handle.state()) {
      if (work.request_capture_sample) work.request_capture_sample(*state);
      set_accessibility(*state, AccessibilityStatus::Granted);
    }
  }
  // On a half-minute tick the tray is refreshed through refresh_timer when present, else directly,
  // so it is never refreshed twice.
  if (n % 30 != 0) {
    if (work.refresh_tray) work.refresh_tray();
  } else {
    if (work.refresh_timer) {
      work.refresh_timer();
    } else if (work.refresh_tray) {
      work.refresh_tray();
    }
    if (work.idle_and_nudge) work.idle_and_nudge();
    if (work.release_memory) work.release_memory();
  }
  if (work.publish_status) work.publish_status();
}

void run_tick_loop(const AppHandle& handle, Clock& clock, const TickWork& work, std::stop_token stop) {
  std::uint64_t n = 0;
  while (!stop.stop_requested()) {
    clock.sleep_unless_stopped(std::chrono::seconds(1), stop);
    if (stop.stop_requested()) break;
    // Saturates rather than wrapping, so n never returns to 0; at the maximum the same n repeats.
    if (n < std::numeric_limits<std::uint64_t>::max()) ++n;
    run_tick(handle, clock, work, n);
  }
}

}  // namespace pendulite
