#include "updates/update_platform.hpp"

#include "build_config.hpp"
#include "updates/running_executable.hpp"

namespace pendulite {

UpdatePlatform this_update_platform() {
  return UpdatePlatform{
      // The installer puts everything in place; the agent only starts it.
      .target = UpdateTarget{"windows", build::kArchitecture, "nsis", build::kVersion},
      .install_folder = running_executable().parent_path(),
      .executables = {"pendulite.exe"},
      .agent_executable = "pendulite.exe",
  };
}

}  // namespace pendulite
