/*
 * Reads the /proc/self/exe link for the running program's path, or returns empty when reading
 * fails.
 */
#include <system_error>

#include "updates/own_executable.hpp"

namespace pendulite {

std::filesystem::path own_executable() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec);
}

}  // namespace pendulite
