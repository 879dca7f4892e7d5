#include "capture/watcher.hpp"

#include <atomic>
#include <exception>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "capture/coalescer_lock.hpp"
#include "capture/thread_name.hpp"
#include "thread/agent_thread.hpp"
#include "windows_app/app_identity.hpp"

namespace pendulite {

namespace {

// Per-thread sampling state: a sample that re-enters on the same thread (a window-text read can pump
// messages on Windows) only asks the outer one to run again.
thread_local bool sampling_in_progress = false;
thread_local bool sample_again = false;

std::atomic<const CaptureContext*> context_slot{nullptr};
// Started once by start_capture. Should a process end without stop_capture, its destruction still stops
// and joins the thread rather than leaving it running.
std::jthread capture_thread;

// The application named by a frame-host window: the first descendant owned by another process, or the
// window's own title when there is none (a hosted app being resumed).
std::string frame_host_app(const CaptureContext& context, WindowHandle window, std::uint32_t host_pid,
                           const std::string& title) {
  std::uint32_t found = 0;
  context.windows->for_each_child_process(window, [&](std::uint32_t child) {
    if (child == 0 || child == host_pid) {
      return true;
    }
    found = child;
    return false;
  });
  if (found != 0) {
    if (auto name = resolve_app_identity(*context.apps, found)) {
      return std::move(*name);
    }
  }
  return frame_host_fallback_name(title);
}

bool is_idle(WindowSystem& windows) {
  auto last_input = windows.last_input_tick();
  if (!last_input) {
    return false;
  }
  // Unsigned 32-bit arithmetic: the tick wraps after 49.7 days and the difference stays right.
  std::uint32_t since_input = windows.tick_count() - *last_input;
  return since_input >= kIdleThresholdMs;
}

std::optional<Observation> observe_foreground(const CaptureContext& context) {
  WindowSystem& windows = *context.windows;
  const SampleScope sample(windows);
  auto window = windows.foreground_window();
  if (!window) {
    return std::nullopt;
  }
  std::uint32_t pid = windows.window_process_id(*window);
  if (pid == 0) {
    return std::nullopt;
  }
  std::string title = windows.window_title(*window);

  // Opened for the window: where names follow each window (X11), the process alone cannot tell.
  const std::unique_ptr<AppProcess> process = context.apps->open_window_process(*window, pid);
  if (process == nullptr) {
    // An elevated process we may not open: nothing to attribute the time to.
    return std::nullopt;
  }
  const std::optional<std::string> path = process->image_path();

  std::string app;
  if (path && is_frame_host(*path)) {
    app = frame_host_app(context, *window, pid, title);
  } else if (auto name = app_identity_of(*context.apps, *process)) {
    app = std::move(*name);
  } else {
    // A process with no name at all.
    return std::nullopt;
  }
  return Observation{.app = std::move(app), .title = std::move(title), .idle = is_idle(windows)};
}

void sample_once(const CaptureContext& context) {
  CaptureState& state = *context.state;
  if (state.any_suspension()) {
    return;
  }
  // The slow reads happen before and outside the lock; only the hand-over is serialised.
  std::optional<Observation> observation = observe_foreground(context);
  std::optional<Span> span;
  {
    auto coalescer = lock_coalescer(state);
    // A flag raised while we were reading has already closed the run: this observation is stale.
    if (state.any_suspension()) {
      return;
    }
    std::string now = context.now();
    span = observation ? coalescer->observe(*observation, now) : coalescer->finish(now);
  }
  if (span) {
    context.emit(*span);
  }
}

class WatcherEvents final : public CaptureEventSink {
public:
  explicit WatcherEvents(const CaptureContext& context) : context_(context) {}

  void foreground_changed() override {
    guarded([&] { sample_foreground(context_); });
  }
  void sample_requested() override {
    guarded([&] { sample_foreground(context_); });
  }
  void session_lock_changed(bool locked) override {
    guarded([&] { set_suspension(context_, SuspensionFlag::Locked, locked); });
  }
  void sleep_changed(bool sleeping) override {
    guarded([&] { set_suspension(context_, SuspensionFlag::Suspended, sleeping); });
    if (sleeping && context_.before_sleep) guarded([&] { context_.before_sleep(); });
  }

private:
  // Nothing may leave the capture thread by an exception; a failure inside the coalescer's lock has
  // poisoned it, and the next hand-over reports that as fatal.
  template <class Work>
  static void guarded(Work&& work) {
    try {
      work();
    } catch (...) {
    }
  }

  const CaptureContext& context_;
};

void run_capture_thread(std::stop_token stop, const CaptureContext* context) {
  name_this_thread(kCaptureThreadName);
  WatcherEvents events(*context);
  try {
    context->windows->run_events(events, std::move(stop));
  } catch (...) {
    // The loop is gone; the ticker's direct samples keep capture going.
  }
}

}  // namespace

void sample_foreground(const CaptureContext& context) {
  if (sampling_in_progress) {
    sample_again = true;
    return;
  }
  sampling_in_progress = true;
  struct Reset {
    ~Reset() { sampling_in_progress = false; }
  } reset;
  do {
    sample_again = false;
    sample_once(context);
  } while (sample_again);
}

void set_suspension(const CaptureContext& context, SuspensionFlag which, bool on) {
  CaptureState& state = *context.state;
  if (!on) {
    state.flag(which).exchange(false);
    request_sample(context);
    return;
  }
  std::optional<Span> span;
  {
    auto coalescer = lock_coalescer(state);
    state.flag(which).exchange(true);
    span = coalescer->finish(context.now());
  }
  if (span) {
    context.emit(*span);
  }
}

void request_sample(const CaptureContext& context) {
  if (!context.windows->post_sample_request()) {
    sample_foreground(context);
  }
}

bool start_capture(CaptureContext context) {
  auto* fresh = new CaptureContext(std::move(context));
  const CaptureContext* expected = nullptr;
  if (!context_slot.compare_exchange_strong(expected, fresh)) {
    delete fresh;
    return false;
  }
  try {
    capture_thread = start_thread(kCaptureThreadName, run_capture_thread, fresh);
  } catch (const std::exception&) {
    // Without the thread, capture runs only through the ticker's direct samples.
  }
  return true;
}

void stop_capture() {
  if (capture_thread.joinable()) {
    capture_thread.request_stop();
    capture_thread.join();
  }
}

const CaptureContext* capture_context() { return context_slot.load(); }

}  // namespace pendulite
