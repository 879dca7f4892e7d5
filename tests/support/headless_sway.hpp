#pragma once
// A sway of one test alone: headless (no GPU, no input devices), without Xwayland, in a private runtime
// folder, and ended with the test. Run as an unprivileged user when the test runs as root, since sway
// refuses root.
#include <filesystem>
#include <string>

#include "support/process.hpp"
#include "support/sandbox.hpp"

namespace pendulite::test {

class HeadlessSway {
public:
  HeadlessSway();
  ~HeadlessSway();
  HeadlessSway(const HeadlessSway&) = delete;
  HeadlessSway& operator=(const HeadlessSway&) = delete;

  // Whether sway runs and takes Wayland and IPC connections.
  [[nodiscard]] bool ready() const { return !display_.empty() && !ipc_socket_.empty(); }
  [[nodiscard]] const std::filesystem::path& runtime_dir() const { return runtime_dir_; }
  // The Wayland socket's name in the runtime folder ("wayland-1"), and its full path.
  [[nodiscard]] const std::string& display() const { return display_; }
  [[nodiscard]] std::string display_path() const { return (runtime_dir_ / display_).string(); }
  [[nodiscard]] const std::string& ipc_socket() const { return ipc_socket_; }
  // The environment of a client of this sway: XDG_RUNTIME_DIR, WAYLAND_DISPLAY and SWAYSOCK set, no X display.
  [[nodiscard]] std::vector<std::string> client_environment() const;
  // Runs a sway command (swaymsg); true when sway carried it out.
  bool command(const std::string& text) const;

private:
  Sandbox folder_;
  std::filesystem::path runtime_dir_;
  Process sway_;
  std::string display_;
  std::string ipc_socket_;
};

}  // namespace pendulite::test
