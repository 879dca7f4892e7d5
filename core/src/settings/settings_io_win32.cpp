#include <windows.h>

#include <algorithm>
#include <system_error>

#include "fs/win32_error.hpp"
#include "settings/settings_io.hpp"

namespace pendulite::settings_io {
namespace {

std::string path_error(std::string_view message, const std::filesystem::path& path) {
  return std::string(message) + ": " + path.string();
}

struct Handle {
  explicit Handle(HANDLE handle) : value(handle) {}
  ~Handle() {
    if (value != INVALID_HANDLE_VALUE) CloseHandle(value);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE value;
};

}  // namespace

SettingsResult<std::optional<std::string>> read_file(const std::filesystem::path& path) {
  // Folders open too (backup semantics), so that one where the file should be is named as such.
  const Handle file{CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)};
  if (file.value == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
      return std::optional<std::string>();
    }
    return std::unexpected(SettingsError::io(path_error(win32_error(code).message(), path)));
  }
  // A pipe or a device is not read: it could block the start or never end.
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(file.value) != FILE_TYPE_DISK || !GetFileInformationByHandle(file.value, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return std::unexpected(SettingsError::io(path_error("settings file is not a regular file", path)));
  }
  const std::uint64_t size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32U) | info.nFileSizeLow;
  if (size > kMaxSettingsBytes) {
    return std::unexpected(SettingsError::io(path_error("settings file is larger than 1 MB", path)));
  }
  std::string text;
  char chunk[16384];
  while (true) {
    DWORD got = 0;
    if (!ReadFile(file.value, chunk, sizeof chunk, &got, nullptr)) {
      return std::unexpected(SettingsError::io(path_error(last_win32_error().message(), path)));
    }
    if (got == 0) {
      break;
    }
    text.append(chunk, got);
    // A file that grows while it is read is held to the same limit.
    if (text.size() > kMaxSettingsBytes) {
      return std::unexpected(SettingsError::io(path_error("settings file is larger than 1 MB", path)));
    }
  }
  return std::optional<std::string>(std::move(text));
}

// Windows has no mode bits: the read-only attribute is what refuses writes.
bool refuses_writes(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

}  // namespace pendulite::settings_io
