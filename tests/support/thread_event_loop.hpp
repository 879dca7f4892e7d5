#pragma once
// The agent's event-loop thread for tests that need one running on its own: a thread that runs what
// is posted to it, one at a time, until destroyed.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/event_loop.hpp"

namespace pendulite::test {

class ThreadEventLoop final : public EventLoop {
public:
  ThreadEventLoop() : thread_([this] { work(); }) {}
  ~ThreadEventLoop() override {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      stop_ = true;
    }
    ready_.notify_all();
    thread_.join();
  }
  ThreadEventLoop(const ThreadEventLoop&) = delete;
  ThreadEventLoop& operator=(const ThreadEventLoop&) = delete;

  bool claim_single_instance(std::function<void()>) override { return true; }
  int run() override { return 0; }
  void exit(int) override {}
  void post(std::function<void()> work) override {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      queue_.push_back(std::move(work));
    }
    ready_.notify_all();
  }
  [[nodiscard]] std::thread::id id() const { return thread_.get_id(); }

private:
  void work() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
      ready_.wait(lock, [&] { return stop_ || !queue_.empty(); });
      if (stop_) return;
      auto next = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      next();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace pendulite::test
