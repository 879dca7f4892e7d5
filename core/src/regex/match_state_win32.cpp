#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "regex/match_state.hpp"

// Not a C++ thread_local: mingw-w64's GCC keeps those in emulated TLS, whose block can be freed before
// the object's destructor runs at thread end, which then reads freed memory and crashes now and then.
// A fiber-local slot holds a pointer to a heap object instead, and its callback frees the object when
// the thread ends.
namespace pendulite {
namespace {

void WINAPI free_state(void* state) { delete static_cast<RegexMatchState*>(state); }

DWORD slot() {
  static const DWORD index = [] {
    const DWORD allocated = FlsAlloc(free_state);
    if (allocated == FLS_OUT_OF_INDEXES) {
      std::fputs("pendulite: regex match state\n", stderr);
      std::abort();
    }
    return allocated;
  }();
  return index;
}

}  // namespace

RegexMatchState& regex_match_state() {
  const DWORD index = slot();
  auto* state = static_cast<RegexMatchState*>(FlsGetValue(index));
  if (state == nullptr) {
    state = new RegexMatchState();
    FlsSetValue(index, state);
  }
  return *state;
}

}  // namespace pendulite
