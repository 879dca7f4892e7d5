#include "updates/update_platform.hpp"

#include "build_config.hpp"

namespace pendulite {

UpdatePlatform this_update_platform() {
  std::error_code ec;
  return UpdatePlatform{
      .target = UpdateTarget{"linux", build::kArchitecture, "tar.gz", build::kVersion},
      .install_folder = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path(),
      .executables = {"pendulite", "pendulite-window"},
      .agent_executable = "pendulite",
  };
}

}  // namespace pendulite
