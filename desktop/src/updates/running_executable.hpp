#pragma once
// Where the running program's executable lies, as the system tells it; empty when it cannot.
#include <filesystem>

namespace pendulite {

[[nodiscard]] std::filesystem::path running_executable();

}  // namespace pendulite
