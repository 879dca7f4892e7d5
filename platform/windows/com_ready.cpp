/*
 * Keeps a per-thread flag that stays false until it is marked on that thread.
 */
#include "windows/com_ready.hpp"

namespace pendulite {

namespace {
thread_local bool com_ready = false;
}

void mark_com_ready_on_this_thread() { com_ready = true; }
bool com_ready_on_this_thread() { return com_ready; }

}  // namespace pendulite
