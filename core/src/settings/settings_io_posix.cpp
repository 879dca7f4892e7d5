#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "settings/settings_io.hpp"

namespace pendulite::settings_io {
namespace {

std::string errno_text(int error) { return std::generic_category().message(error); }

std::string path_error(std::string_view message, const std::filesystem::path& path) {
  return std::string(message) + ": " + path.string();
}

}  // namespace

SettingsResult<std::optional<std::string>> read_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT) {
      return std::optional<std::string>();
    }
    return std::unexpected(SettingsError::io(path_error(errno_text(error), path)));
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    return std::unexpected(SettingsError::io(path_error(errno_text(errno), path)));
  }
  if (!S_ISREG(info.st_mode)) {
    return std::unexpected(SettingsError::io(path_error("settings file is not a regular file", path)));
  }
  if (static_cast<std::uint64_t>(info.st_size) > kMaxSettingsBytes) {
    return std::unexpected(SettingsError::io(path_error("settings file is larger than 1 MB", path)));
  }
  std::string text;
  char chunk[16384];
  while (true) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      return std::unexpected(SettingsError::io(path_error(errno_text(errno), path)));
    }
    if (got == 0) {
      break;
    }
    text.append(chunk, static_cast<std::size_t>(got));
    // A file that grows while it is read is held to the same limit.
    if (text.size() > kMaxSettingsBytes) {
      return std::unexpected(SettingsError::io(path_error("settings file is larger than 1 MB", path)));
    }
  }
  return std::optional<std::string>(std::move(text));
}

bool refuses_writes(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    return false;
  }
  return (info.st_mode & 0222) == 0 || (::access(path.c_str(), W_OK) != 0 && errno == EACCES);
}

}  // namespace pendulite::settings_io
