#pragma once
// Files that come with the agent (the window executable, the icon) are found relative to the agent's
// own executable, so that the build folder, a per-user install and a system install all work
// without a configured path.
#include <filesystem>
#include <initializer_list>

namespace pendulite {

// The first of `candidates` (relative to the folder of `executable`) that exists; the first candidate
// when none does, so that an error can still name where the file was expected.
[[nodiscard]] std::filesystem::path companion_file(const std::filesystem::path& executable,
                                                   std::initializer_list<std::filesystem::path> candidates);

// The running executable, symbolic links resolved; empty when it cannot be read.
[[nodiscard]] std::filesystem::path own_executable();

}  // namespace pendulite
