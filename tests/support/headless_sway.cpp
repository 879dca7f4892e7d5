/*
 * Starts a private headless sway for one test and finds how to reach it. The constructor writes a
 * config with one 1280x800 headless output and no Xwayland. Under root it hands the runtime folder
 * and config to an unprivileged account and wraps the command in setpriv. It then launches sway on
 * the headless backend with software rendering and scans the runtime folder for both sockets.
 * display_ and ipc_socket_ are set together, only on success, and ready(), client_environment and
 * command all rely on them.
 */
#include "support/headless_sway.hpp"

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>

namespace pendulite::test {

namespace {

// The account that sway runs under when the test runs as root.
constexpr const char* kUnprivileged = "nobody";

}  // namespace

HeadlessSway::HeadlessSway() : runtime_dir_(folder_ / "run") {
  std::filesystem::create_directories(runtime_dir_);
  std::filesystem::permissions(runtime_dir_, std::filesystem::perms::owner_all);
  const std::filesystem::path config = runtime_dir_ / "config";
  std::ofstream(config) << "output HEADLESS-1 resolution 1280x800\nxwayland disable\n";
  std::vector<std::string> argv = {"sway", "-c", config.string()};
  if (geteuid() == 0) {
    const passwd* user = getpwnam(kUnprivileged);
    // Without this account sway is not started and ready() stays false.
    if (user == nullptr) return;
    // The runtime folder must be the compositor's own; setpriv becomes sway, so ending it ends sway.
    if (chown(runtime_dir_.c_str(), user->pw_uid, user->pw_gid) != 0 ||
        chown(config.c_str(), user->pw_uid, user->pw_gid) != 0) {
      return;
    }
    // For uid 1000 and gid 1000 the argv becomes setpriv --reuid=1000 --regid=1000 --clear-groups
    // -- sway -c <config>.
    argv.insert(argv.begin(), {"setpriv", "--reuid=" + std::to_string(user->pw_uid),
                               "--regid=" + std::to_string(user->pw_gid), "--clear-groups", "--"});
  }
  sway_ = Process({.argv = argv,
                   .environment = environment_with(
                       {"DISPLAY", "WAYLAND_DISPLAY", "SWAYSOCK", "XDG_RUNTIME_DIR"},
                       {"XDG_RUNTIME_DIR=" + runtime_dir_.string(), "WLR_BACKENDS=headless",
                        "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman", "HOME=" + runtime_dir_.string()}),
                   .stdout_file = folder_ / "sway.log",
                   .stderr_file = folder_ / "sway.log"});
  if (!sway_.started()) return;
  std::string display;
  std::string ipc;
  const bool up = wait_until([&] {
    if (!sway_.running()) return true;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(runtime_dir_, error)) {
      const std::string name = entry.path().filename().string();
      // The Wayland socket is any wayland-* entry other than its .lock file, and only its name is
      // kept. The IPC socket keeps its full path, as SWAYSOCK takes it.
      if (name.starts_with("wayland-") && !name.ends_with(".lock")) display = name;
      if (name.starts_with("sway-ipc.") && name.ends_with(".sock")) ipc = entry.path().string();
    }
    return !display.empty() && !ipc.empty();
  });
  // A sway that exited also ended the wait, so running() is checked again before the sockets are
  // kept.
  if (up && sway_.running()) {
    display_ = display;
    ipc_socket_ = ipc;
  }
}

HeadlessSway::~HeadlessSway() {
  if (sway_.started() && sway_.running()) {
    sway_.signal(SIGTERM);
    static_cast<void>(sway_.wait_exit());
  }
}

std::vector<std::string> HeadlessSway::client_environment() const {
  // Before ready(), display_ and ipc_socket_ are empty, so these variables would be set to
  // nothing.
  return environment_with(
      {"DISPLAY", "WAYLAND_DISPLAY", "SWAYSOCK", "XDG_RUNTIME_DIR"},
      {"XDG_RUNTIME_DIR=" + runtime_dir_.string(), "WAYLAND_DISPLAY=" + display_, "SWAYSOCK=" + ipc_socket_});
}

bool HeadlessSway::command(const std::string& text) const {
  // "--" keeps a command that starts with '-' from being read as an option; swaymsg's output is
  // discarded.
  Process swaymsg({.argv = {"swaymsg", "--", text},
                   .environment = client_environment(),
                   .stdout_file = "/dev/null",
                   .stderr_file = "/dev/null"});
  // True only when swaymsg started and exited with status 0.
  return swaymsg.started() && swaymsg.wait_exit() == 0;
}

}  // namespace pendulite::test
