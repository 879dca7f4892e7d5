#pragma once
// The agent's restart into the version an update put in place.
#include <filesystem>
#include <string>

namespace pendulite {

// Whether the executable could be started: why not when it cannot, so that the agent says so and
// keeps running rather than ending with nothing to follow it.
[[nodiscard]] std::string restart_obstacle(const std::filesystem::path& executable);

// Replaces this process with the executable, without arguments. Returns only when that failed,
// having said why on standard error. On Windows, which cannot replace a process, the executable is
// started and this process ends at once: anything that would keep the new one from running (the
// single-instance guard) must be given up before.
void restart_into(const std::filesystem::path& executable);

}  // namespace pendulite
