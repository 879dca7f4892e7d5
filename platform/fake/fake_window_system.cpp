#include "fake/fake_window_system.hpp"

#include <utility>

namespace pendulite {

void FakeWindowSystem::add_window(WindowHandle handle, Window window) {
  std::lock_guard lock(mutex_);
  windows_[handle] = std::move(window);
}

void FakeWindowSystem::remove_window(WindowHandle handle) {
  std::lock_guard lock(mutex_);
  windows_.erase(handle);
}

void FakeWindowSystem::set_title(WindowHandle handle, std::string title) {
  std::lock_guard lock(mutex_);
  windows_[handle].title = std::move(title);
}

void FakeWindowSystem::set_foreground(std::optional<WindowHandle> handle) {
  std::lock_guard lock(mutex_);
  foreground_ = handle;
}

void FakeWindowSystem::set_last_input_tick(std::optional<std::uint32_t> tick) {
  std::lock_guard lock(mutex_);
  last_input_tick_ = tick;
}

void FakeWindowSystem::set_tick_count(std::uint32_t tick) {
  std::lock_guard lock(mutex_);
  tick_count_ = tick;
}

void FakeWindowSystem::on_title_read(std::function<void(WindowHandle)> hook) {
  std::lock_guard lock(mutex_);
  on_title_read_ = std::move(hook);
}

void FakeWindowSystem::set_loop_setup_succeeds(bool succeeds) {
  std::lock_guard lock(mutex_);
  loop_setup_succeeds_ = succeeds;
}

void FakeWindowSystem::push_event(Event event) {
  std::lock_guard lock(mutex_);
  queue_.push_back({.request = false, .event = event});
  changed_.notify_all();
}

bool FakeWindowSystem::wait_until_running(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return running_; });
}

bool FakeWindowSystem::wait_until_drained(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return queue_.empty() && busy_ == 0; });
}

int FakeWindowSystem::title_reads() const {
  std::lock_guard lock(mutex_);
  return title_reads_;
}

int FakeWindowSystem::posted_requests() const {
  std::lock_guard lock(mutex_);
  return posted_requests_;
}

int FakeWindowSystem::run_events_calls() const {
  std::lock_guard lock(mutex_);
  return run_events_calls_;
}

void FakeWindowSystem::run_events(CaptureEventSink& sink, std::stop_token stop) {
  // Registered before the lock is taken: a stop already requested runs the callback right here.
  std::stop_callback on_stop(stop, [this] { push_event(Event::Stop); });
  std::unique_lock lock(mutex_);
  ++run_events_calls_;
  if (!loop_setup_succeeds_) {
    return;
  }
  running_ = true;
  changed_.notify_all();
  for (;;) {
    changed_.wait(lock, [&] { return !queue_.empty(); });
    QueuedEvent next = queue_.front();
    queue_.pop_front();
    if (!next.request && next.event == Event::Stop) {
      running_ = false;
      changed_.notify_all();
      return;
    }
    ++busy_;
    lock.unlock();
    if (next.request) {
      sink.sample_requested();
    } else {
      switch (next.event) {
        case Event::ForegroundChanged:
          sink.foreground_changed();
          break;
        case Event::Lock:
          sink.session_lock_changed(true);
          break;
        case Event::Unlock:
          sink.session_lock_changed(false);
          break;
        case Event::Sleep:
          sink.sleep_changed(true);
          break;
        case Event::Resume:
          sink.sleep_changed(false);
          break;
        case Event::Stop:
          break;
      }
    }
    lock.lock();
    --busy_;
    changed_.notify_all();
  }
}

bool FakeWindowSystem::post_sample_request() {
  std::lock_guard lock(mutex_);
  if (!running_) {
    return false;
  }
  ++posted_requests_;
  queue_.push_back({.request = true});
  changed_.notify_all();
  return true;
}

std::optional<WindowHandle> FakeWindowSystem::foreground_window() {
  std::lock_guard lock(mutex_);
  return foreground_;
}

std::uint32_t FakeWindowSystem::window_process_id(WindowHandle window) {
  std::lock_guard lock(mutex_);
  auto found = windows_.find(window);
  return found == windows_.end() ? 0 : found->second.pid;
}

std::string FakeWindowSystem::window_title(WindowHandle window) {
  std::function<void(WindowHandle)> hook;
  {
    std::lock_guard lock(mutex_);
    ++title_reads_;
    hook = on_title_read_;
  }
  if (hook) {
    hook(window);
  }
  std::lock_guard lock(mutex_);
  auto found = windows_.find(window);
  return found == windows_.end() ? std::string() : found->second.title;
}

void FakeWindowSystem::for_each_child_process(WindowHandle window, const std::function<bool(std::uint32_t)>& visit) {
  std::vector<std::uint32_t> children;
  {
    std::lock_guard lock(mutex_);
    auto found = windows_.find(window);
    if (found == windows_.end()) {
      return;
    }
    children = found->second.child_pids;
  }
  for (auto pid : children) {
    if (!visit(pid)) {
      return;
    }
  }
}

std::optional<std::uint32_t> FakeWindowSystem::last_input_tick() {
  std::lock_guard lock(mutex_);
  return last_input_tick_;
}

std::uint32_t FakeWindowSystem::tick_count() {
  std::lock_guard lock(mutex_);
  return tick_count_;
}

}  // namespace pendulite
