#include <windows.h>

#include <system_error>

#include "fs/private_path.hpp"
#include "fs/win32_error.hpp"

// On Windows the agent's folders lie in the user's profile, whose inherited access list already keeps
// them to their owner (and the system and administrators); nothing is narrowed on top of it.
namespace pendulite {
namespace {

std::string failure(const std::error_code& error, const std::filesystem::path& path) {
  return error.message() + ": " + path.string();
}

}  // namespace

std::expected<void, std::string> create_private_folder(const std::filesystem::path& folder) {
  std::error_code error;
  if (std::filesystem::is_directory(folder, error)) return {};
  // A file (or anything else) where the folder should be fails with its path.
  std::filesystem::create_directories(folder, error);
  if (error) return std::unexpected(failure(error, folder));
  return {};
}

void tighten_folder(const std::filesystem::path& /*folder*/) {}

std::expected<void, std::string> create_private_file(const std::filesystem::path& file) {
  HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    CloseHandle(handle);
    return {};
  }
  const DWORD code = GetLastError();
  if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) return {};
  return std::unexpected(failure(win32_error(code), file));
}

}  // namespace pendulite
