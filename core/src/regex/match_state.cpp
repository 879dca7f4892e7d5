/*
 * Builds a thread's PCRE2 match context, JIT stack and match data, setting the limits from
 * regex.hpp on the context; the destructor frees all three.
 */
#include "regex/match_state.hpp"

#include <cstdio>
#include <cstdlib>

#include "regex/regex.hpp"

namespace pendulite {

RegexMatchState::RegexMatchState() {
  context = pcre2_match_context_create(nullptr);
  jit_stack = pcre2_jit_stack_create(32 * 1024, 1024 * 1024, nullptr);
  data = pcre2_match_data_create(RegexMatch::kMaxGroups, nullptr);
  // A missing context or match data is fatal, but a missing JIT stack is not: it is then simply
  // not assigned to the context.
  if (context == nullptr || data == nullptr) {
    std::fputs("pendulite: regex match state\n", stderr);
    std::abort();
  }
  pcre2_set_match_limit(context, kRegexMatchLimit);
  pcre2_set_depth_limit(context, kRegexDepthLimit);
  pcre2_set_heap_limit(context, kRegexHeapLimitKib);
  if (jit_stack != nullptr) {
    pcre2_jit_stack_assign(context, nullptr, jit_stack);
  }
}

RegexMatchState::~RegexMatchState() {
  pcre2_match_data_free(data);
  pcre2_jit_stack_free(jit_stack);
  pcre2_match_context_free(context);
}

}  // namespace pendulite
