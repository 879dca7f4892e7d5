#pragma once
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "shell.hpp"

namespace pendulite {

// A shell whose event loop is a queue the test drains; it records what the agent asked of it.
class FakeShell : public Shell {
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
  bool has_main_window() override { return window_exists; }
  void unminimize_main_window() override { record("unminimize"); }
  void show_main_window() override { record("show"); }
  void hide_main_window() override { record("hide"); }
  void focus_main_window() override { record("focus"); }
  void emit(std::string_view event, std::string_view payload_json) override {
    std::lock_guard<std::mutex> hold(mutex_);
    events.emplace_back(event, payload_json);
  }
  std::expected<void, std::string> open_url(std::string_view url) override {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      opened_urls.emplace_back(url);
    }
    if (on_open_url) return on_open_url(std::string(url));
    return {};
  }

  bool another_instance_runs = false;
  std::function<void()> second_start;
  bool window_exists = true;
  std::function<std::expected<void, std::string>(const std::string&)> on_open_url;
  std::vector<std::string> window_calls;
  std::vector<std::pair<std::string, std::string>> events;
  std::vector<std::string> opened_urls;

private:
  void record(const char* call) {
    std::lock_guard<std::mutex> hold(mutex_);
    window_calls.emplace_back(call);
  }
  std::mutex mutex_;
  std::deque<std::function<void()>> posted_;
  bool exited_ = false;
  int exit_code_ = 0;
};

}  // namespace pendulite
