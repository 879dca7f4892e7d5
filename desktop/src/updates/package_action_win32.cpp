#include "updates/package_action.hpp"

#include <windows.h>

#include "updates/installer_launch.hpp"

namespace pendulite {

std::expected<void, std::string> install_verified_package(const UpdaterSettings& settings, std::string_view package) {
  if (auto started = start_update_installer(package, GetCurrentProcessId()); !started) return started;
  // The installer waits for this process to end before it starts the new version.
  if (settings.hand_over) settings.hand_over();
  return {};
}

}  // namespace pendulite
