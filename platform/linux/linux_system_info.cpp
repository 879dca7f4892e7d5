/*
 * Finds the host name and the agent's data and log folders. Each folder method takes a base from
 * xdg_folder, then appends the application id (and "logs" for logs). Any error from xdg_folder is
 * passed through unchanged.
 */
#include "linux/linux_system_info.hpp"

#include "platform/application_id.hpp"

#include <unistd.h>

#include <cstdlib>

namespace pendulite {
namespace {

// An XDG variable counts only when it holds an absolute path; otherwise the fallback under $HOME.
std::expected<std::filesystem::path, std::string> xdg_folder(const char* variable, const char* fallback) {
  if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/') {
    return std::filesystem::path(value);
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') {
    return std::unexpected(std::string("cannot find the home folder: HOME is not set to an absolute path"));
  }
  return std::filesystem::path(home) / fallback;
}

}  // namespace

std::optional<std::string> LinuxSystemInfo::host_name() const {
  char buffer[256] = {};
  // The size passed is one short of the zeroed buffer, so the last byte stays zero and the text
  // ends even when a long name is cut without a terminator.
  if (gethostname(buffer, sizeof buffer - 1) != 0) return std::nullopt;
  return std::string(buffer);
}

std::expected<std::filesystem::path, std::string> LinuxSystemInfo::data_folder() const {
  auto base = xdg_folder("XDG_DATA_HOME", ".local/share");
  if (!base) return base;
  return *base / kApplicationId;
}

std::expected<std::filesystem::path, std::string> LinuxSystemInfo::log_folder() const {
  auto base = xdg_folder("XDG_STATE_HOME", ".local/state");
  if (!base) return base;
  return *base / kApplicationId / "logs";
}

}  // namespace pendulite
