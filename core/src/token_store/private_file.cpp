#include "token_store/private_file.hpp"

#include "fs/replace_file.hpp"

#include <cerrno>
#include <string>
#include <system_error>

// POSIX: a Windows build needs its own read_whole_file.
#include <fcntl.h>
#include <unistd.h>

namespace pendulite {
namespace {

std::string failure(std::string_view what, const std::filesystem::path& path, const std::error_code& error) {
  return std::string(what) + " " + path.string() + ": " + error.message();
}

std::error_code last_error() { return {errno, std::generic_category()}; }

}  // namespace

std::expected<Bytes, std::string> read_whole_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(failure("couldn't open", path, last_error()));
  Bytes bytes;
  std::uint8_t buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const auto error = last_error();
      ::close(fd);
      return std::unexpected(failure("couldn't read", path, error));
    }
    if (got == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
  ::close(fd);
  return bytes;
}

std::expected<void, std::string> write_private_file(const std::filesystem::path& path, ByteView bytes) {
  auto written = replace_file(path, as_text(bytes), FileAccess::OwnerOnly);
  if (written) return {};
  const ReplaceFileError& error = written.error();
  switch (error.step) {
    case ReplaceFileError::Step::CreateFolder:
      return std::unexpected(failure("couldn't create the folder of", error.path, error.error));
    case ReplaceFileError::Step::Create:
      return std::unexpected(failure("couldn't create", error.path, error.error));
    case ReplaceFileError::Step::Write:
      break;
  }
  return std::unexpected(failure("couldn't write", error.path, error.error));
}

std::expected<bool, std::string> remove_file(const std::filesystem::path& path) {
  std::error_code error;
  const bool removed = std::filesystem::remove(path, error);
  if (error) return std::unexpected(failure("couldn't delete", path, error));
  return removed;
}

}  // namespace pendulite
