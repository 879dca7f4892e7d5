// Runs one command inside a headless Wayland desktop started as the capture tests start it, for the
// measurements that compare the agent across desktops: `headless_desktop sway|kwin|gnome GRANTED -- COMMAND...`.
// GRANTED is the program KWin offers its window list to (the agent under measure). The command gets the
// desktop's client environment, its session bus, its home, and XDG_SESSION_TYPE / XDG_CURRENT_DESKTOP as a
// login would set them; the desktop ends when the command does, and its exit status is the command's.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/headless_gnome.hpp"
#include "support/headless_kwin.hpp"
#include "support/headless_sway.hpp"
#include "support/process.hpp"

namespace {

using pendulite::test::Process;

int run_inside(std::vector<std::string> environment, const std::vector<std::string>& command) {
  Process child({.argv = command, .environment = std::move(environment)});
  if (!child.started()) return 127;
  // Measurements run for minutes: the bound only ends a command that hangs for a day.
  const auto status = child.wait_exit(std::chrono::hours(24));
  return status.value_or(1);
}

void add(std::vector<std::string>& environment, std::string_view name, const std::string& value) {
  std::erase_if(environment, [&](const std::string& entry) { return entry.starts_with(std::string(name) + "="); });
  environment.push_back(std::string(name) + "=" + value);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  if (arguments.size() < 4 || arguments[2] != "--") {
    std::fputs("usage: headless_desktop sway|kwin|gnome GRANTED -- COMMAND...\n", stderr);
    return 2;
  }
  const std::string& desktop = arguments[0];
  const std::filesystem::path granted = std::filesystem::absolute(arguments[1]);
  const std::vector<std::string> command(arguments.begin() + 3, arguments.end());
  if (desktop == "sway") {
    pendulite::test::HeadlessSway sway;
    if (!sway.ready()) {
      std::fputs("headless_desktop: sway did not start\n", stderr);
      return 1;
    }
    auto environment = sway.client_environment();
    add(environment, "XDG_SESSION_TYPE", "wayland");
    add(environment, "XDG_CURRENT_DESKTOP", "sway");
    return run_inside(std::move(environment), command);
  }
  if (desktop == "kwin") {
    pendulite::test::HeadlessKwin kwin(granted);
    if (!kwin.ready()) {
      std::fprintf(stderr, "headless_desktop: KWin did not start\n%s\n", kwin.log().c_str());
      return 1;
    }
    auto environment = kwin.client_environment();
    add(environment, "XDG_SESSION_TYPE", "wayland");
    add(environment, "XDG_CURRENT_DESKTOP", "KDE");
    add(environment, "DBUS_SESSION_BUS_ADDRESS", kwin.bus_address());
    add(environment, "HOME", kwin.home().string());
    add(environment, "XDG_DATA_HOME", (kwin.home() / ".local/share").string());
    return run_inside(std::move(environment), command);
  }
  if (desktop == "gnome") {
    pendulite::test::HeadlessGnome shell(std::string(PENDULITE_BINARY_DIR) +
                                         "/gnome-shell-extension/legacy/pendulite@brightmaplelabs.com");
    if (!shell.ready()) {
      std::fprintf(stderr, "headless_desktop: GNOME Shell did not start\n%s\n", shell.log().c_str());
      return 1;
    }
    auto environment = shell.client_environment();
    add(environment, "XDG_SESSION_TYPE", "wayland");
    add(environment, "XDG_CURRENT_DESKTOP", "GNOME");
    add(environment, "DBUS_SESSION_BUS_ADDRESS", shell.bus_address());
    add(environment, "HOME", shell.home().string());
    return run_inside(std::move(environment), command);
  }
  std::fprintf(stderr, "headless_desktop: no such desktop: %s\n", desktop.c_str());
  return 2;
}
