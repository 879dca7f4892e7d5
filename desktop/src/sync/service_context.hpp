#pragma once
// What the service calls, the timer mirror, the idle and nudge checks and the upload driver reach:
// the application state and the few platform facilities they use. Everything is borrowed.
#include <functional>
#include <string_view>

#include "app_state.hpp"
#include "platform/clock.hpp"
#include "platform/main_window.hpp"

namespace pendulite {

struct ServiceContext {
  AppState& state;
  MainWindow& window;
  const Clock& clock;
  // Recomputes the tray from the state; empty while there is no tray. Callable from any thread.
  std::function<void()> refresh_tray{};
  // One line for an operator, without the "pendulite: " prefix; empty writes it to standard error.
  std::function<void(std::string_view)> log{};
};

// Writes one operator line: the context's log, or standard error with the "pendulite: " prefix.
void log_line(const ServiceContext& context, std::string_view line);

// Writes the line unless it is what was last said about `topic` (see SaidOnce).
void say_once(const ServiceContext& context, std::string_view topic, std::string_view line);
// The condition behind `topic` is over; its next line is said again.
void forget_said(const ServiceContext& context, std::string_view topic);

// The wall clock in milliseconds since 1970 UTC; 0 when it reads earlier.
[[nodiscard]] std::uint64_t wall_now_ms(const Clock& clock);

}  // namespace pendulite
