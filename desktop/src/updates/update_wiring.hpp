#pragma once
// The update offer as the running agent has it: its state, the tray item, the hourly thread.
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>

#include "startup.hpp"
#include "updates/update_state.hpp"

namespace pendulite {

class UpdateWiring {
public:
  // Sets the tray hooks for the update item; nothing happens when this build does not update itself.
  explicit UpdateWiring(Platform& platform);
  // The hourly checks, until the agent shuts down.
  void start();
  // Waits for the update thread to end, once the shutdown has been requested.
  void join();

private:
  Platform& platform_;
  UpdateState state_;
  std::optional<UpdateServices> services_;
  std::unique_ptr<UpdateMenu> menu_;
  std::jthread thread_;
};

}  // namespace pendulite
