#pragma once
// The window "main" and the events delivered to its page. On Linux the window lives in a process
// of its own that comes and goes; to the agent it always exists while one can be shown.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace pendulite {

// The answer to one command call of the page: the result as JSON text, or the error text.
using InvokeReply = std::function<void(std::expected<std::string, std::string> result)>;
// Receives a page's command call on the event-loop thread: the command name, its arguments as JSON
// text and the reply, which may be called later and from any thread, exactly once.
using InvokeHandler = std::function<void(std::string command, std::string args_json, InvokeReply reply)>;
// Receives an event a page emitted, on the event-loop thread.
using PageEventHandler = std::function<void(std::string event, std::string payload_json)>;

class MainWindow {
public:
  virtual ~MainWindow() = default;

  // Each step's failure is ignored by the callers, so these report nothing.
  virtual bool has_main_window() = 0;
  virtual void unminimize() = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void focus() = 0;

  // Whether the window is on screen now; false while there is no window at all.
  virtual bool is_visible() = 0;
  // The address of the page the window shows, none while there is no window.
  virtual std::optional<std::string> page_url() = 0;
  // Runs a script in the page and gives its value as JSON text, or an error text.
  virtual std::expected<std::string, std::string> run_script(std::string_view script) = 0;

  // Delivers an event with a JSON payload to every window's listeners.
  virtual void emit(std::string_view event, std::string_view payload_json) = 0;

  // Where the page's command calls and emitted events go; set once before the event loop runs.
  virtual void set_invoke_handler(InvokeHandler handler) = 0;
  virtual void set_page_event_handler(PageEventHandler handler) = 0;
};

}  // namespace pendulite
