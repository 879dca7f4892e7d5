/*
 * Gives each thread its own match state as a C++ thread_local, built on that thread's first call.
 */
#include "regex/match_state.hpp"

namespace pendulite {

RegexMatchState& regex_match_state() {
  thread_local RegexMatchState state;
  return state;
}

}  // namespace pendulite
