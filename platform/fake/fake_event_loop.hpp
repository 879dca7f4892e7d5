/*
 * An EventLoop for tests. post queues work, and run executes it in order on the calling thread
 * until the queue is empty or exit was called, then returns the exit code. claim_single_instance
 * succeeds unless another_instance_runs is set, and keeps the second-start callback for the test
 * to call.
 */
#pragma once
#include <deque>
#include <functional>
#include <mutex>

#include "platform/event_loop.hpp"

namespace pendulite {

// An event loop that is a queue the test drains.
class FakeEventLoop : public EventLoop {
public:
  bool claim_single_instance(std::function<void()> on_second_start) override {
    second_start = std::move(on_second_start);
    return !another_instance_runs;
  }
  int run() override {
    while (true) {
      std::function<void()> work;
      {
        std::lock_guard<std::mutex> hold(mutex_);
        // exited_ is never reset, so after exit every later run returns at once.
        if (exited_ || posted_.empty()) break;
        work = std::move(posted_.front());
        posted_.pop_front();
      }
      work();
    }
    return exit_code_;
  }
  void exit(int code) override {
    std::lock_guard<std::mutex> hold(mutex_);
    exited_ = true;
    exit_code_ = code;
  }
  void post(std::function<void()> work) override {
    std::lock_guard<std::mutex> hold(mutex_);
    posted_.push_back(std::move(work));
  }

  bool another_instance_runs = false;
  std::function<void()> second_start;

private:
  std::mutex mutex_;
  std::deque<std::function<void()>> posted_;
  bool exited_ = false;
  int exit_code_ = 0;
};

}  // namespace pendulite
