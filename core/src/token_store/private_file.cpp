#include "token_store/private_file.hpp"

#include "fs/replace_file.hpp"

#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <fstream>
#include <iterator>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace pendulite {
namespace {

std::string failure(std::string_view what, const std::filesystem::path& path, const std::error_code& error) {
  return std::string(what) + " " + path.string() + ": " + error.message();
}

std::error_code last_error() { return {errno, std::generic_category()}; }

}  // namespace

#ifndef _WIN32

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

#else

std::expected<Bytes, std::string> read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(failure("couldn't open", path, last_error()));
  Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected(failure("couldn't read", path, last_error()));
  return bytes;
}

#endif

std::expected<void, std::string> write_private_file(const std::filesystem::path& path, ByteView bytes) {
  auto written = replace_file(path, as_text(bytes), FileAccess::owner_only);
  if (written) return {};
  const ReplaceFileError& error = written.error();
  switch (error.step) {
    case ReplaceFileError::Step::create_folder:
      return std::unexpected(failure("couldn't create the folder of", error.path, error.error));
    case ReplaceFileError::Step::create:
      return std::unexpected(failure("couldn't create", error.path, error.error));
    case ReplaceFileError::Step::write:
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
