#pragma once
// The time of the last input on desktops that only say "idle for T now" and "active again" (Wayland's
// idle-notify protocols), for a watcher that asks "when was the last input?".
//
// Bound: once the desktop has said idle, the last input lies exactly T before that report (plus the
// compositor's delivery delay, milliseconds), so an idle stretch is measured from its true start and the
// two-minute rule holds to within that delay. While the user is active the answer is "now", wrong by less
// than T: it only ever shortens an idle time that is itself below T, far from any threshold.
#include <cstdint>
#include <optional>

namespace pendulite {

class DerivedLastInput {
public:
  // `timeout_ms`: the T the desktop was asked to report idleness after.
  explicit DerivedLastInput(std::uint32_t timeout_ms) : timeout_ms_(timeout_ms) {}

  // Watching began (the notification was set up), with the user taken as active.
  void started() { state_ = State::Active; }
  // The desktop said idle at `now`.
  void idled(std::uint32_t now);
  // The desktop said the user is back, at `now`.
  void resumed() { state_ = State::Active; }
  // Watching ended (the connection went away): nothing is known any more.
  void stopped() { state_ = State::Unknown; }

  // The millisecond tick of the last input on the scale of `now`; nothing while not watching.
  [[nodiscard]] std::optional<std::uint32_t> last_input(std::uint32_t now) const;

private:
  enum class State { Unknown, Active, Idle };
  std::uint32_t timeout_ms_;
  State state_ = State::Unknown;
  std::uint32_t idle_reported_at_ = 0;
};

}  // namespace pendulite
