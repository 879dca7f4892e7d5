#pragma once
// The agent's event-loop thread: where commands, tray and shortcut handlers run, one at a time.
#include <functional>

namespace pendulite {

class EventLoop {
public:
  virtual ~EventLoop() = default;

  // Makes this process the user's one agent. False when another agent already runs: it has been
  // told of this start (and calls on_second_start on its event loop) and this process should end.
  virtual bool claim_single_instance(std::function<void()> on_second_start) = 0;

  // Runs the event loop on the calling thread until exit() is called; returns the exit code.
  virtual int run() = 0;
  // Asks the loop to end with this code; callable from any thread.
  virtual void exit(int code) = 0;
  // Runs the work on the event-loop thread, later; callable from any thread.
  virtual void post(std::function<void()> work) = 0;
};

}  // namespace pendulite
