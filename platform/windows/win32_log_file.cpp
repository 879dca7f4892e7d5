#include "windows/win32_log_file.hpp"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <system_error>

#include "windows/win32_text.hpp"

namespace pendulite {
namespace {

std::string failure(const char* what, const std::filesystem::path& path, const std::string& why) {
  return std::string(what) + " " + utf16_to_utf8(path.native()) + ": " + why;
}

}  // namespace

std::filesystem::path log_file_path(const std::filesystem::path& folder, int generation) {
  if (generation == 0) return folder / L"pendulite.log";
  return folder / (L"pendulite." + std::to_wstring(generation) + L".log");
}

std::expected<void, std::string> rotate_log_files(const std::filesystem::path& folder) {
  std::error_code error;
  const std::filesystem::path current = log_file_path(folder);
  const std::uintmax_t size = std::filesystem::file_size(current, error);
  if (error || size <= kLogRotateBytes) return {};
  const std::filesystem::path oldest = log_file_path(folder, kLogGenerations);
  std::filesystem::remove(oldest, error);
  if (error) return std::unexpected(failure("cannot remove the old log", oldest, error.message()));
  for (int generation = kLogGenerations - 1; generation >= 0; --generation) {
    const std::filesystem::path from = log_file_path(folder, generation);
    if (!std::filesystem::exists(from, error)) continue;
    const std::filesystem::path to = log_file_path(folder, generation + 1);
    std::filesystem::rename(from, to, error);
    if (error) return std::unexpected(failure("cannot move the log aside", from, error.message()));
  }
  return {};
}

std::expected<void, std::string> redirect_standard_error_to_log(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return std::unexpected(failure("cannot create the log folder", folder, error.message()));
  if (auto rotated = rotate_log_files(folder); !rotated) return rotated;
  const std::filesystem::path path = log_file_path(folder);
  // Append access alone: the system puts every write at the end of the file, in one piece.
  HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return std::unexpected(
        failure("cannot open the log", path, std::system_category().message(static_cast<int>(GetLastError()))));
  }
  // Binary: the runtime's text mode would split a line where it adds carriage returns.
  const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_APPEND | _O_BINARY);
  if (descriptor < 0) {
    CloseHandle(file);
    return std::unexpected(failure("cannot open the log", path, "no file descriptor is free"));
  }
  std::fflush(stderr);
  const bool moved = _dup2(descriptor, 2) == 0;
  _close(descriptor);
  if (!moved) return std::unexpected(failure("cannot open the log", path, "standard error cannot be replaced"));
  // A runtime that gave the stream no descriptor (a program without a console) has it opened on the
  // file itself.
  if (_fileno(stderr) != 2 && _wfreopen(path.c_str(), L"ab", stderr) == nullptr) {
    return std::unexpected(failure("cannot open the log", path, "the standard error stream cannot be replaced"));
  }
  // Unbuffered, so that a line is in the file before whatever follows it, an abort included.
  std::setvbuf(stderr, nullptr, _IONBF, 0);
  SetStdHandle(STD_ERROR_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(2)));
  return {};
}

}  // namespace pendulite
