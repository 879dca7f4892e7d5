#pragma once
// The desktop shell as the agent sees it: the event-loop thread, the main window, events to the
// page, the system browser and the way out. On Linux a GLib loop plus a separate window process;
// in tests a fake; headless until the window process exists.
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace pendulite {

class Shell {
public:
  virtual ~Shell() = default;

  // Makes this process the user's one agent. False when another agent already runs: it has been
  // told of this start (and calls on_second_start on its event loop) and this process should end.
  virtual bool claim_single_instance(std::function<void()> on_second_start) = 0;

  // Runs the event loop on the calling thread until exit() is called; returns the exit code.
  virtual int run() = 0;
  // Asks the loop to end with this code; callable from any thread.
  virtual void exit(int code) = 0;
  // Runs the work on the event-loop thread, later; callable from any thread.
  virtual void post(std::function<void()> work) = 0;

  // The window "main". Each step's failure is ignored by the callers, so these report nothing.
  virtual bool has_main_window() = 0;
  virtual void unminimize_main_window() = 0;
  virtual void show_main_window() = 0;
  virtual void hide_main_window() = 0;
  virtual void focus_main_window() = 0;

  // Delivers an event with a JSON payload to every window's listeners.
  virtual void emit(std::string_view event, std::string_view payload_json) = 0;
  // Opens a URL in the user's browser; the error is a text.
  [[nodiscard]] virtual std::expected<void, std::string> open_url(std::string_view url) = 0;
};

}  // namespace pendulite
