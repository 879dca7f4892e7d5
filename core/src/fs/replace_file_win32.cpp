#include <windows.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "fs/replace_file.hpp"
#include "fs/win32_error.hpp"

namespace pendulite {
namespace {

std::unexpected<ReplaceFileError> failed(ReplaceFileError::Step step, const std::filesystem::path& path,
                                         std::error_code error) {
  return std::unexpected(ReplaceFileError{step, path, error});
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

std::error_code write_all(HANDLE file, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1U << 30U));
    DWORD put = 0;
    if (!WriteFile(file, bytes.data() + done, chunk, &put, nullptr)) return last_win32_error();
    done += put;
  }
  return {};
}

}  // namespace

// The new file inherits the access list of its folder, which in the user's profile is the owner's; the
// rename keeps the new file's list, so both kinds of access end the same way here.
std::expected<void, ReplaceFileError> replace_file(const std::filesystem::path& path, std::string_view bytes,
                                                   FileAccess /*access*/) {
  std::error_code error;
  if (path.has_parent_path()) {
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) return failed(ReplaceFileError::Step::CreateFolder, path, error);
  }
  // Unique per writer, so two writers never share one; CREATE_NEW never reuses a crash's leftover.
  static std::atomic<unsigned> counter = 0;
  auto temporary = path;
  temporary += "." + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter) + ".tmp";
  {
    const Handle file{
        CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (file.value == INVALID_HANDLE_VALUE) {
      return failed(ReplaceFileError::Step::Create, temporary, last_win32_error());
    }
    error = write_all(file.value, bytes);
    if (!error && !FlushFileBuffers(file.value)) error = last_win32_error();
  }
  // Write-through: the rename is on disk when the call returns, like the fsync'd rename elsewhere.
  if (!error && !MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    error = last_win32_error();
  }
  if (error) {
    DeleteFileW(temporary.c_str());
    return failed(ReplaceFileError::Step::Write, path, error);
  }
  return {};
}

}  // namespace pendulite
