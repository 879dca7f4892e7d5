/*
 * Reads a whole file on POSIX through a raw descriptor, 4096 bytes at a time, until read reports
 * end of file.
 */
#include <cerrno>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "token_store/private_file.hpp"

namespace pendulite {
namespace {

std::string failure(std::string_view what, const std::filesystem::path& path, const std::error_code& error) {
  return std::string(what) + " " + path.string() + ": " + error.message();
}

std::error_code last_error() { return {errno, std::generic_category()}; }

}  // namespace

std::expected<Bytes, std::string> read_whole_file(const std::filesystem::path& path) {
  // O_CLOEXEC keeps the descriptor from passing into processes started by exec.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(failure("couldn't open", path, last_error()));
  Bytes bytes;
  std::uint8_t buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    // A read interrupted by a signal is retried rather than reported as a failure.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // errno is captured before close, which may overwrite it.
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

}  // namespace pendulite
