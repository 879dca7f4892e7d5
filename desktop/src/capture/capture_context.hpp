#pragma once
// Everything the capture needs, set once for the process: the operating system calls it from its own
// thread (foreground events, session and power notifications) without any user data of ours.
#include <functional>
#include <memory>
#include <string>

#include "platform/app_queries.hpp"
#include "platform/window_system.hpp"
#include "store/coalescer.hpp"
#include "store/span.hpp"

namespace pendulite {

struct CaptureContext {
  std::shared_ptr<CaptureState> state;
  // Shared for the life of the process: the capture thread and the ticker both use them.
  std::shared_ptr<WindowSystem> windows;
  std::shared_ptr<const AppQueries> apps;
  // Where finished spans go, outside the coalescer's lock (the agent: emit_span).
  std::function<void(const Span&)> emit;
  // The current time as timestamp text: now_timestamp on the platform's clock.
  std::function<std::string()> now;
};

}  // namespace pendulite
