/*
 * On Linux, updates are tar.gz packages that replace both executables in the running program's
 * folder, and the restart goes into pendulite.
 */
#include "updates/update_platform.hpp"

#include "build_config.hpp"
#include "updates/running_executable.hpp"

namespace pendulite {

UpdatePlatform this_update_platform() {
  return UpdatePlatform{
      .target = UpdateTarget{"linux", build::kArchitecture, "tar.gz", build::kVersion},
      .install_folder = running_executable().parent_path(),
      .executables = {"pendulite", "pendulite-window"},
      .agent_executable = "pendulite",
  };
}

}  // namespace pendulite
