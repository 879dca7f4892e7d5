#pragma once
// Each thread's PCRE2 match context (carrying the limits), JIT stack and match data: made on the
// thread's first match, freed when the thread ends.
#ifndef PCRE2_CODE_UNIT_WIDTH
#define PCRE2_CODE_UNIT_WIDTH 8
#endif
#include <pcre2.h>

namespace pendulite {

struct RegexMatchState {
  pcre2_match_context* context = nullptr;
  pcre2_jit_stack* jit_stack = nullptr;
  pcre2_match_data* data = nullptr;

  RegexMatchState();
  ~RegexMatchState();
  RegexMatchState(const RegexMatchState&) = delete;
  RegexMatchState& operator=(const RegexMatchState&) = delete;
};

// The calling thread's state.
[[nodiscard]] RegexMatchState& regex_match_state();

}  // namespace pendulite
