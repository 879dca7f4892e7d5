#pragma once
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/main_window.hpp"

namespace pendulite {

// Records the window operations and the events the agent asked for.
class FakeMainWindow : public MainWindow {
public:
  bool has_main_window() override { return window_exists; }
  void unminimize() override { record("unminimize"); }
  void show() override { record("show"); }
  void hide() override { record("hide"); }
  void focus() override { record("focus"); }
  void emit(std::string_view event, std::string_view payload_json) override {
    std::lock_guard<std::mutex> hold(mutex_);
    events.emplace_back(event, payload_json);
  }

  bool window_exists = true;
  std::vector<std::string> window_calls;
  std::vector<std::pair<std::string, std::string>> events;

private:
  void record(const char* call) {
    std::lock_guard<std::mutex> hold(mutex_);
    window_calls.emplace_back(call);
  }
  std::mutex mutex_;
};

}  // namespace pendulite
