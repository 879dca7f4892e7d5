#include "token_store/private_file.hpp"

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

std::expected<void, std::string> write_private_file(const std::filesystem::path& path, ByteView bytes) {
  std::error_code error;
  if (path.has_parent_path()) {
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) return std::unexpected(failure("couldn't create the folder of", path, error));
  }
  // Unique per writer, so that two writers never share one; O_EXCL never reuses a crash's leftover.
  static std::atomic<unsigned> counter = 0;
  auto temporary = path;
  temporary += "." + std::to_string(::getpid()) + "-" + std::to_string(++counter) + ".tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
  if (fd < 0) return std::unexpected(failure("couldn't create", temporary, last_error()));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) {
      error = last_error();
      break;
    }
    done += static_cast<std::size_t>(put);
  }
  if (!error && ::fsync(fd) != 0) error = last_error();
  if (::close(fd) != 0 && !error) error = last_error();
  if (!error && ::rename(temporary.c_str(), path.c_str()) != 0) error = last_error();
  if (error) {
    ::unlink(temporary.c_str());
    return std::unexpected(failure("couldn't write", path, error));
  }
  return {};
}

#else

std::expected<Bytes, std::string> read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(failure("couldn't open", path, last_error()));
  Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected(failure("couldn't read", path, last_error()));
  return bytes;
}

// The data folder under the user's profile is already private to the user on Windows.
std::expected<void, std::string> write_private_file(const std::filesystem::path& path, ByteView bytes) {
  std::error_code error;
  if (path.has_parent_path()) {
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) return std::unexpected(failure("couldn't create the folder of", path, error));
  }
  auto temporary = path;
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    if (!out) return std::unexpected(failure("couldn't write", temporary, last_error()));
  }
  std::filesystem::rename(temporary, path, error);
  if (error) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return std::unexpected(failure("couldn't write", path, error));
  }
  return {};
}

#endif

std::expected<bool, std::string> remove_file(const std::filesystem::path& path) {
  std::error_code error;
  const bool removed = std::filesystem::remove(path, error);
  if (error) return std::unexpected(failure("couldn't delete", path, error));
  return removed;
}

}  // namespace pendulite
