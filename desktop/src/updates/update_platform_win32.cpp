#include "updates/update_platform.hpp"

#include <windows.h>

#include <string>

#include "build_config.hpp"

namespace pendulite {

UpdatePlatform this_update_platform() {
  // Long enough for any path Windows gives a module (32767 UTF-16 units).
  std::wstring path(32768, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  path.resize(length < path.size() ? length : 0);
  return UpdatePlatform{
      // The installer puts everything in place; the agent only starts it.
      .target = UpdateTarget{"windows", build::kArchitecture, "nsis", build::kVersion},
      .install_folder = std::filesystem::path(path).parent_path(),
      .executables = {"pendulite.exe"},
      .agent_executable = "pendulite.exe",
  };
}

}  // namespace pendulite
