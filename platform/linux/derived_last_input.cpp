#include "linux/derived_last_input.hpp"

namespace pendulite {

void DerivedLastInput::idled(std::uint32_t now) {
  // A second report while idle changes nothing: the stretch began at the first.
  if (state_ != State::Idle) {
    idle_reported_at_ = now;
  }
  state_ = State::Idle;
}

std::optional<std::uint32_t> DerivedLastInput::last_input(std::uint32_t now) const {
  switch (state_) {
    case State::Unknown:
      return std::nullopt;
    case State::Active:
      return now;
    case State::Idle:
      // Unsigned arithmetic: right across the tick's wrap-around.
      return idle_reported_at_ - timeout_ms_;
  }
  return std::nullopt;
}

}  // namespace pendulite
