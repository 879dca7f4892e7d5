#pragma once
// The window "main" and the events delivered to its page. On Linux the window lives in a process
// of its own that comes and goes; to the agent it always exists while one can be shown.
#include <string_view>

namespace pendulite {

class MainWindow {
public:
  virtual ~MainWindow() = default;

  // Each step's failure is ignored by the callers, so these report nothing.
  virtual bool has_main_window() = 0;
  virtual void unminimize() = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void focus() = 0;

  // Delivers an event with a JSON payload to every window's listeners.
  virtual void emit(std::string_view event, std::string_view payload_json) = 0;
};

}  // namespace pendulite
