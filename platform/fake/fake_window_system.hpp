#pragma once
// A scripted window system: tests set the foreground window, titles, process ids, child windows and input
// ticks, make reads fail or call back into the watcher mid-sample, and drive the capture thread's loop.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/window_system.hpp"

namespace pendulite {

class FakeWindowSystem final : public WindowSystem {
public:
  struct Window {
    std::uint32_t pid = 0;
    std::string title;
    std::vector<std::uint32_t> child_pids;
  };
  enum class Event { ForegroundChanged, Lock, Unlock, Sleep, Resume, Stop };

  // --- scripting (any thread) ---
  void add_window(WindowHandle handle, Window window);
  void remove_window(WindowHandle handle);
  void set_title(WindowHandle handle, std::string title);
  void set_foreground(std::optional<WindowHandle> handle);
  void set_last_input_tick(std::optional<std::uint32_t> tick);
  void set_tick_count(std::uint32_t tick);
  // Called inside window_title, before the title is read: a place to re-enter the watcher, raise a flag
  // or make the window vanish in the middle of a sample.
  void on_title_read(std::function<void(WindowHandle)> hook);
  // When false, run_events returns at once, as when the hidden window cannot be created.
  void set_loop_setup_succeeds(bool succeeds);

  // --- driving the loop started by run_events ---
  void push_event(Event event);
  // Blocks until the loop runs (true) or the timeout passes.
  bool wait_until_running(std::chrono::milliseconds timeout);
  // Blocks until every pushed event and posted request has been handled.
  bool wait_until_drained(std::chrono::milliseconds timeout);

  // --- what happened ---
  [[nodiscard]] int title_reads() const;
  [[nodiscard]] int posted_requests() const;
  [[nodiscard]] int run_events_calls() const;

  // --- WindowSystem ---
  // Also ends when stop is requested, as if Event::Stop had been pushed.
  void run_events(CaptureEventSink& sink, std::stop_token stop) override;
  [[nodiscard]] bool post_sample_request() override;
  [[nodiscard]] std::optional<WindowHandle> foreground_window() override;
  [[nodiscard]] std::uint32_t window_process_id(WindowHandle window) override;
  [[nodiscard]] std::string window_title(WindowHandle window) override;
  void for_each_child_process(WindowHandle window, const std::function<bool(std::uint32_t)>& visit) override;
  [[nodiscard]] std::optional<std::uint32_t> last_input_tick() override;
  [[nodiscard]] std::uint32_t tick_count() override;

private:
  struct QueuedEvent {
    bool request = false;
    Event event = Event::ForegroundChanged;
  };

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<WindowHandle, Window> windows_;
  std::optional<WindowHandle> foreground_;
  std::optional<std::uint32_t> last_input_tick_ = 0;
  std::uint32_t tick_count_ = 0;
  std::function<void(WindowHandle)> on_title_read_;
  bool loop_setup_succeeds_ = true;
  bool running_ = false;
  int busy_ = 0;
  std::deque<QueuedEvent> queue_;
  int title_reads_ = 0;
  int posted_requests_ = 0;
  int run_events_calls_ = 0;
};

}  // namespace pendulite
