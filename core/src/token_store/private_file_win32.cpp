/*
 * Reads a whole file on Windows through a Win32 handle, 4096 bytes at a time, giving the same
 * error texts as the POSIX reader.
 */
#include <windows.h>

#include <string>
#include <system_error>

#include "fs/win32_error.hpp"
#include "token_store/private_file.hpp"

namespace pendulite {
namespace {

std::string failure(std::string_view what, const std::filesystem::path& path, const std::error_code& error) {
  return std::string(what) + " " + path.string() + ": " + error.message();
}

}  // namespace

std::expected<Bytes, std::string> read_whole_file(const std::filesystem::path& path) {
  // Others may read the file meanwhile but not change it; a writer replaces it by a rename instead.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::unexpected(failure("couldn't open", path, last_win32_error()));
  Bytes bytes;
  std::uint8_t buffer[4096];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file, buffer, sizeof buffer, &got, nullptr)) {
      // The error code is taken before CloseHandle, which can replace the thread's last error.
      const auto error = last_win32_error();
      CloseHandle(file);
      return std::unexpected(failure("couldn't read", path, error));
    }
    // On this synchronous handle, a successful read of zero bytes means end of file and is the
    // loop's only normal exit.
    if (got == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
  CloseHandle(file);
  return bytes;
}

}  // namespace pendulite
