#include "thread/agent_thread.hpp"

#include <atomic>

namespace pendulite {
namespace {

std::atomic<void* (*)(std::string_view)> g_enter{nullptr};
std::atomic<void (*)(void*)> g_leave{nullptr};

}  // namespace

void set_thread_hooks(ThreadHooks hooks) {
  g_leave.store(hooks.leave);
  g_enter.store(hooks.enter);
}

ThreadScope::ThreadScope(std::string_view name) {
  // Both are taken together, so a thread leaves with the hook it entered with.
  if (auto* enter = g_enter.load()) {
    leave_ = g_leave.load();
    state_ = enter(name);
  }
}

ThreadScope::~ThreadScope() {
  if (leave_ != nullptr) leave_(state_);
}

}  // namespace pendulite
