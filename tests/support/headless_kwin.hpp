#pragma once
// A KWin of one test alone: kwin_wayland on its virtual backend (no GPU, no input devices), without a
// screen locker, in a private runtime folder and home with a private D-Bus session, ended with the test.
// It runs from a plain copy of the binary: the installed one carries file capabilities that a container
// may refuse to execute.
#include <filesystem>
#include <string>
#include <vector>

#include "support/private_bus.hpp"
#include "support/process.hpp"
#include "support/sandbox.hpp"

namespace pendulite::test {

class HeadlessKwin {
public:
  // `granted_executable`: a program that KWin's desktop entries allow Plasma's window management and
  // fake input (this test's own executable, say); KWin offers them to no one else. Empty: none.
  explicit HeadlessKwin(const std::filesystem::path& granted_executable);
  ~HeadlessKwin();
  HeadlessKwin(const HeadlessKwin&) = delete;
  HeadlessKwin& operator=(const HeadlessKwin&) = delete;

  [[nodiscard]] bool ready() const { return ready_; }
  [[nodiscard]] const std::filesystem::path& runtime_dir() const { return runtime_dir_; }
  [[nodiscard]] std::string display_path() const { return (runtime_dir_ / kDisplay).string(); }
  [[nodiscard]] std::string log() const;
  // KWin's own session bus, on which it runs KDE's global shortcut service.
  [[nodiscard]] const std::string& bus_address() const { return bus_.address(); }
  // KWin's $HOME, whose .local/share/applications it reads desktop entries from.
  [[nodiscard]] std::filesystem::path home() const { return folder_ / "home"; }
  [[nodiscard]] std::vector<std::string> client_environment() const;

  static constexpr const char* kDisplay = "wayland-kwin";

private:
  Sandbox folder_;
  std::filesystem::path runtime_dir_;
  PrivateBus bus_;
  Process kwin_;
  bool ready_ = false;
};

}  // namespace pendulite::test
