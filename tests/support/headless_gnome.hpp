#pragma once
// A GNOME Shell of one test alone: headless on a virtual monitor, Wayland only, with private session and
// system buses, a private runtime folder and home whose settings enable the agent's extension and the
// tests' driver extension, and ended with the test. It starts in the overview, which is closed before
// the test goes on.
#include <gio/gio.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/private_bus.hpp"
#include "support/process.hpp"
#include "support/sandbox.hpp"

namespace pendulite::test {

class HeadlessGnome {
public:
  // `agent_extension`: the folder of the agent's extension as built, installed under the user's home and
  // enabled before the shell starts unless `install_agent_extension` is false.
  explicit HeadlessGnome(const std::filesystem::path& agent_extension, bool install_agent_extension = true);
  ~HeadlessGnome();
  HeadlessGnome(const HeadlessGnome&) = delete;
  HeadlessGnome& operator=(const HeadlessGnome&) = delete;

  [[nodiscard]] bool ready() const { return ready_; }
  [[nodiscard]] std::string log() const;
  [[nodiscard]] const std::string& bus_address() const { return session_bus_.address(); }
  [[nodiscard]] const std::filesystem::path& runtime_dir() const { return runtime_dir_; }
  [[nodiscard]] std::filesystem::path home() const { return folder_ / "home"; }
  [[nodiscard]] std::vector<std::string> client_environment() const;
  // Brings the window with this WM_CLASS (a Wayland app id) to the front.
  bool activate(const std::string& wm_class);
  // Pointer motion through Mutter's remote desktop, as a mouse would make it.
  bool move_pointer();
  // Presses the keys (Linux key codes) in order through Mutter's remote desktop, then lets them go in
  // reverse, as fingers would.
  bool press_keys(const std::vector<std::uint32_t>& keys);

private:
  bool start_remote_session();
  GVariant* call(const char* name, const char* path, const char* interface, const char* method, GVariant* parameters,
                 const char* reply_type);

  Sandbox folder_;
  std::filesystem::path runtime_dir_;
  PrivateBus session_bus_;
  PrivateBus system_bus_;
  Process shell_;
  GDBusConnection* bus_ = nullptr;
  std::string remote_session_;
  bool ready_ = false;
};

}  // namespace pendulite::test
