#pragma once
// What this system's updates are: the target and installer kind the release document is read for,
// the folder of the running executables and the names a package replaces there.
#include <filesystem>
#include <string>
#include <vector>

#include "updates/release.hpp"

namespace pendulite {

struct UpdatePlatform {
  UpdateTarget target;
  // Read at start: once an install has renamed a new file over the running one, the running
  // process's own path may name a file that is gone.
  std::filesystem::path install_folder;
  std::vector<std::string> executables;
  // The executable a restart after an install starts.
  std::string agent_executable;
};

[[nodiscard]] UpdatePlatform this_update_platform();

}  // namespace pendulite
