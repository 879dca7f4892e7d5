#pragma once
// The window "main" on Linux: a pendulite-window process, started when the window must be shown and
// connected by a socket pair it inherits. It ends after the window has stayed hidden for a while and
// comes back with the next show; if it dies, the agent carries on and the next show starts another.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/event_loop.hpp"
#include "platform/main_window.hpp"

namespace pendulite {

struct WindowProcessOptions {
  std::filesystem::path executable;
  // How long a hidden window keeps its process.
  std::chrono::milliseconds hidden_lifetime{std::chrono::minutes(2)};
  // How long a question to the window (visible?, page URL, a script) waits for its answer.
  std::chrono::milliseconds answer_timeout{std::chrono::seconds(30)};
  // What may wait to be sent to a window that is slow to read; past it the window is taken to have
  // stopped reading and is ended.
  std::size_t max_outgoing_bytes = 64u * 1024u * 1024u;
  // Scripts run in every page of the window's own origin before the page's own scripts.
  std::vector<std::string> page_scripts{};
  // Called on the link's own thread once a window's process has ended and the link's reading buffers
  // are gone: what the window cost this process is free then.
  std::function<void()> process_ended{};
};

class WindowProcessMainWindow final : public MainWindow {
public:
  WindowProcessMainWindow(EventLoop& loop, WindowProcessOptions options);
  ~WindowProcessMainWindow() override;
  WindowProcessMainWindow(const WindowProcessMainWindow&) = delete;
  WindowProcessMainWindow& operator=(const WindowProcessMainWindow&) = delete;

  bool has_main_window() override;
  void unminimize() override;
  void show() override;
  void hide() override;
  void focus() override;
  bool is_visible() override;
  std::optional<std::string> page_url() override;
  std::expected<std::string, std::string> run_script(std::string_view script) override;
  void emit(std::string_view event, std::string_view payload_json) override;
  void set_invoke_handler(InvokeHandler handler) override;
  void set_page_event_handler(PageEventHandler handler) override;

  // Called on the event-loop thread with an http or https address the user opened in the window (a
  // link, a drop, a new window): the window shows only the app, so such pages go to the browser.
  void set_open_url_handler(std::function<void(std::string)> handler);
  // Called on the event-loop thread when a started window has first painted its page.
  void set_painted_handler(std::function<void()> handler);
  // The running window process, 0 when there is none.
  [[nodiscard]] int window_pid();

  struct Core;

private:
  std::shared_ptr<Core> core_;
};

// pendulite-window beside the running executable, or where an installed prefix keeps it.
[[nodiscard]] std::filesystem::path window_executable_beside_self();

}  // namespace pendulite
