/*
 * Starts a private kwin_wayland for one test. The constructor prepares a sandboxed runtime folder
 * and home, and may write a desktop entry granting one executable KWin's window-management and
 * fake-input interfaces. It then copies the binary, launches it on a private session bus and waits
 * for its Wayland socket. ready_ becomes true only when the socket exists and KWin still runs.
 */
#include "support/headless_kwin.hpp"

#include <signal.h>

#include <fstream>

namespace pendulite::test {

HeadlessKwin::HeadlessKwin(const std::filesystem::path& granted_executable) : runtime_dir_(folder_ / "run") {
  std::filesystem::create_directories(runtime_dir_);
  // The runtime folder is made the owner's alone, mode 0700.
  std::filesystem::permissions(runtime_dir_, std::filesystem::perms::owner_all);
  const std::filesystem::path applications = folder_ / "home/.local/share/applications";
  std::filesystem::create_directories(applications);
  // With an empty path no entry is written.
  if (!granted_executable.empty()) {
    std::ofstream(applications / "pendulite-capture-test.desktop")
        << "[Desktop Entry]\nType=Application\nName=Capture test\nNoDisplay=true\nExec=" << granted_executable.string()
        << "\nX-KDE-Wayland-Interfaces=org_kde_plasma_window_management,org_kde_kwin_fake_input\n";
  }
  const std::filesystem::path binary = folder_ / "kwin_wayland";
  std::error_code error;
  // A failed copy or a bus that did not start leaves ready_ false.
  std::filesystem::copy_file("/usr/bin/kwin_wayland", binary, error);
  if (error || !bus_.started()) return;
  // --socket gives the socket the name kDisplay inside XDG_RUNTIME_DIR, where the wait below looks
  // for it.
  kwin_ = Process({.argv = {binary.string(), "--virtual", "--no-lockscreen", "--width", "1280", "--height", "800",
                            "--socket", kDisplay},
                   .environment = environment_with(
                       {"DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME",
                        "DBUS_SESSION_BUS_ADDRESS"},
                       {"XDG_RUNTIME_DIR=" + runtime_dir_.string(), "HOME=" + (folder_ / "home").string(),
                        "DBUS_SESSION_BUS_ADDRESS=" + bus_.address()}),
                   .stdout_file = folder_ / "kwin.log",
                   .stderr_file = folder_ / "kwin.log"});
  if (!kwin_.started()) return;
  const std::filesystem::path socket = runtime_dir_ / kDisplay;
  // The wait ends when the socket appears or KWin exits; the trailing running() tells these apart.
  ready_ = wait_until([&] { return !kwin_.running() || std::filesystem::exists(socket); }) && kwin_.running();
}

HeadlessKwin::~HeadlessKwin() {
  if (kwin_.started() && kwin_.running()) {
    kwin_.signal(SIGTERM);
    static_cast<void>(kwin_.wait_exit());
  }
}

std::string HeadlessKwin::log() const { return read_file(folder_ / "kwin.log"); }

std::vector<std::string> HeadlessKwin::client_environment() const {
  return environment_with({"DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "SWAYSOCK"},
                          {"XDG_RUNTIME_DIR=" + runtime_dir_.string(), std::string("WAYLAND_DISPLAY=") + kDisplay});
}

}  // namespace pendulite::test
