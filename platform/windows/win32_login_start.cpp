/*
 * Turns login start on and off through a value named value_name_ under the current user's Run and
 * StartupApproved\Run keys, and reports it as on when the Run value exists as a string. enable
 * writes the Run value first and the approval second, so if the second write fails the first stays
 * in place. disable deletes the value from both keys and treats a value that is already missing as
 * done.
 */
#include "win32_login_start.hpp"

#include <windows.h>

#include <array>
#include <vector>

namespace pendulite {
namespace {

constexpr const wchar_t* kRunKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* kApprovedKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

// Builds the message text; for example ("cannot write the Run key", 5) gives "cannot write the Run
// key (error 5)".
std::string failure(const char* what, LSTATUS status) {
  return std::string(what) + " (error " + std::to_string(status) + ")";
}

// GetModuleFileNameW returns the buffer size when it has to cut the path, so a length equal to the
// size means retry with twice the room: 260, 520 and so on up to 33280, where it gives up.
std::expected<std::wstring, std::string> executable_path() {
  std::vector<wchar_t> buffer(MAX_PATH);
  while (true) {
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::unexpected(std::string("cannot find the agent's executable"));
    if (length < buffer.size()) return std::wstring(buffer.data(), length);
    if (buffer.size() >= 32768) return std::unexpected(std::string("the agent's executable path is too long"));
    buffer.resize(buffer.size() * 2);
  }
}

// Opens the key, creating it if missing, with set-value rights only, writes one value and closes
// the key. The status returned is that of the first call that fails. size is in bytes.
LSTATUS set_value(const wchar_t* key, const std::wstring& name, DWORD type, const void* data, DWORD size) {
  HKEY handle = nullptr;
  LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &handle, nullptr);
  if (status != ERROR_SUCCESS) return status;
  status = RegSetValueExW(handle, name.c_str(), 0, type, static_cast<const BYTE*>(data), size);
  RegCloseKey(handle);
  return status;
}

}  // namespace

std::expected<void, std::string> Win32LoginStart::enable() {
  auto path = executable_path();
  if (!path) return std::unexpected(path.error());
  const std::wstring command = L"\"" + *path + L"\"";
  // The size counts the terminating NUL, so a quoted path of 10 characters takes 22 bytes.
  LSTATUS status = set_value(kRunKey, value_name_, REG_SZ, command.c_str(),
                             static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
  if (status != ERROR_SUCCESS) return std::unexpected(failure("cannot write the Run key", status));
  // The first byte 2 marks the entry as approved by the user in the startup list.
  const std::array<BYTE, 12> approved{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  status = set_value(kApprovedKey, value_name_, REG_BINARY, approved.data(), static_cast<DWORD>(approved.size()));
  if (status != ERROR_SUCCESS) return std::unexpected(failure("cannot write the StartupApproved key", status));
  return {};
}

std::expected<void, std::string> Win32LoginStart::disable() {
  for (const wchar_t* key : {kRunKey, kApprovedKey}) {
    // A value or key that is already gone counts as removed, so disabling twice succeeds. Any
    // other failure stops the loop, possibly after the Run value is already gone.
    const LSTATUS status = RegDeleteKeyValueW(HKEY_CURRENT_USER, key, value_name_.c_str());
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
      return std::unexpected(failure("cannot remove the login start entry", status));
    }
  }
  return {};
}

std::expected<bool, std::string> Win32LoginStart::is_enabled() {
  // Only the Run value's existence is checked, and the approval is not read. A value of a type
  // other than REG_SZ comes back as an error, not as false.
  const LSTATUS status =
      RegGetValueW(HKEY_CURRENT_USER, kRunKey, value_name_.c_str(), RRF_RT_REG_SZ, nullptr, nullptr, nullptr);
  if (status == ERROR_SUCCESS) return true;
  if (status == ERROR_FILE_NOT_FOUND) return false;
  return std::unexpected(failure("cannot read the Run key", status));
}

}  // namespace pendulite
