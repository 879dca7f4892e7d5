/*
 * Checks whether the installed executable may be run and replaces this process with it through
 * execl, with its path as the only argument.
 */
#include "updates/restart.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace pendulite {

std::string restart_obstacle(const std::filesystem::path& executable) {
  if (executable.empty()) return "the installed executable is unknown";
  // X_OK asks whether this user may execute the file; errno gives the reason when not.
  if (::access(executable.c_str(), X_OK) != 0) return executable.string() + ": " + std::strerror(errno);
  return {};
}

void restart_into(const std::filesystem::path& executable) {
  const std::string path = executable.string();
  ::execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
  // errno is saved at once, since the formatting calls after it could change it.
  const int error = errno;
  std::fprintf(stderr, "pendulite: cannot restart into %s: %s\n", path.c_str(), std::strerror(error));
}

}  // namespace pendulite
