#pragma once
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/main_window.hpp"

namespace pendulite {

// Records the window operations and the events the agent asked for; a test plays the page through
// invoke() and page_emit().
class FakeMainWindow : public MainWindow {
public:
  bool has_main_window() override { return window_exists; }
  void unminimize() override { record("unminimize"); }
  void show() override {
    record("show");
    visible = true;
  }
  void hide() override {
    record("hide");
    visible = false;
  }
  void focus() override { record("focus"); }
  bool is_visible() override { return visible; }
  std::optional<std::string> page_url() override { return url; }
  std::expected<std::string, std::string> run_script(std::string_view) override {
    return std::unexpected(std::string("no page in the fake window"));
  }
  void emit(std::string_view event, std::string_view payload_json) override {
    std::lock_guard<std::mutex> hold(mutex_);
    events.emplace_back(event, payload_json);
  }
  void set_invoke_handler(InvokeHandler handler) override { invoke_handler = std::move(handler); }
  void set_page_event_handler(PageEventHandler handler) override { page_event_handler = std::move(handler); }

  // What the page would do.
  void invoke(std::string command, std::string args_json, InvokeReply reply) {
    invoke_handler(std::move(command), std::move(args_json), std::move(reply));
  }
  void page_emit(std::string event, std::string payload_json) {
    if (page_event_handler) page_event_handler(std::move(event), std::move(payload_json));
  }

  std::vector<std::pair<std::string, std::string>> events_seen() {
    std::lock_guard<std::mutex> hold(mutex_);
    return events;
  }

  bool window_exists = true;
  bool visible = false;
  std::optional<std::string> url;
  std::vector<std::string> window_calls;
  std::vector<std::pair<std::string, std::string>> events;
  InvokeHandler invoke_handler;
  PageEventHandler page_event_handler;

private:
  void record(const char* call) {
    std::lock_guard<std::mutex> hold(mutex_);
    window_calls.emplace_back(call);
  }
  std::mutex mutex_;
};

}  // namespace pendulite
