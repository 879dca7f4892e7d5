#pragma once
// The operating system as the foreground watcher sees it: the capture thread's event loop (foreground
// changes, sample requests, session lock, sleep) and the few reads one sample makes. Texts are UTF-8.
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

namespace pendulite {

// An opaque window handle of the platform (an HWND, an X window id).
using WindowHandle = std::uint64_t;

// What the capture thread's loop reports; every call arrives on the thread running WindowSystem::run_events.
class CaptureEventSink {
public:
  virtual ~CaptureEventSink() = default;
  // Another process's window came to the foreground.
  virtual void foreground_changed() = 0;
  // A sample request posted with WindowSystem::post_sample_request arrived.
  virtual void sample_requested() = 0;
  virtual void session_lock_changed(bool locked) = 0;
  // True when the machine is about to sleep, false when it has resumed.
  virtual void sleep_changed(bool sleeping) = 0;
};

class WindowSystem {
public:
  virtual ~WindowSystem() = default;

  // The body of the capture thread: sets up what receives the notifications and delivers them to `sink`
  // until the loop ends or `stop` is requested. Returns at once, quietly, when that setup fails.
  virtual void run_events(CaptureEventSink& sink, std::stop_token stop) = 0;
  // Wakes the running loop with a sample request; false when no loop runs (yet) or posting failed.
  [[nodiscard]] virtual bool post_sample_request() = 0;

  // The window the user works in, or nothing.
  [[nodiscard]] virtual std::optional<WindowHandle> foreground_window() = 0;
  // The id of the process owning the window; 0 when unknown.
  [[nodiscard]] virtual std::uint32_t window_process_id(WindowHandle window) = 0;
  // The window's title as the system gives it, not trimmed; empty when it has none or cannot be read.
  [[nodiscard]] virtual std::string window_title(WindowHandle window) = 0;
  // Visits the owning process id of every descendant window, in the system's order, until `visit`
  // returns false.
  virtual void for_each_child_process(WindowHandle window, const std::function<bool(std::uint32_t pid)>& visit) = 0;
  // The 32-bit millisecond tick of the last keyboard or mouse input; nothing when it cannot be read.
  [[nodiscard]] virtual std::optional<std::uint32_t> last_input_tick() = 0;
  // The current 32-bit millisecond tick, on the same scale; it wraps around after about 49.7 days.
  [[nodiscard]] virtual std::uint32_t tick_count() = 0;

  // A sample's reads on one thread, from foreground_window() on, are made between these two. Where each
  // read is a round trip to a server (X11), the system may ask for all of the window's details together
  // with the foreground and answer the reads that follow as of that moment; outside a sample, and after
  // it, every read asks afresh.
  virtual void begin_sample() {}
  virtual void end_sample() {}
};

// Brackets one sample's reads (see WindowSystem::begin_sample).
class SampleScope {
public:
  explicit SampleScope(WindowSystem& windows) : windows_(windows) { windows_.begin_sample(); }
  ~SampleScope() { windows_.end_sample(); }
  SampleScope(const SampleScope&) = delete;
  SampleScope& operator=(const SampleScope&) = delete;

private:
  WindowSystem& windows_;
};

}  // namespace pendulite
