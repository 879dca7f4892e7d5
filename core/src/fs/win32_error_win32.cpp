#include "fs/win32_error.hpp"

#include <windows.h>
#include <winsock2.h>

#include <string>

#include "win32_text.hpp"

namespace pendulite {
namespace {

class Win32Category final : public std::error_category {
public:
  const char* name() const noexcept override { return "win32"; }

  std::string message(int code) const override {
    wchar_t* text = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring wide(text != nullptr ? text : L"", length);
    if (text != nullptr) LocalFree(text);
    // The system's texts end in a full stop and a line break, which an error line carries on.
    while (!wide.empty() &&
           (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L'.' || wide.back() == L' '))
      wide.pop_back();
    if (wide.empty()) return "Windows error " + std::to_string(static_cast<unsigned long>(code));
    return utf16_to_utf8(wide);
  }

  std::error_condition default_error_condition(int code) const noexcept override {
    switch (static_cast<DWORD>(code)) {
      case ERROR_FILE_NOT_FOUND:
      case ERROR_PATH_NOT_FOUND:
      case ERROR_INVALID_NAME:
        return std::errc::no_such_file_or_directory;
      case ERROR_ACCESS_DENIED:
      case ERROR_SHARING_VIOLATION:
      case ERROR_LOCK_VIOLATION:
        return std::errc::permission_denied;
      case ERROR_FILE_EXISTS:
      case ERROR_ALREADY_EXISTS:
        return std::errc::file_exists;
      case ERROR_DISK_FULL:
      case ERROR_HANDLE_DISK_FULL:
        return std::errc::no_space_on_device;
      case ERROR_NOT_ENOUGH_MEMORY:
      case ERROR_OUTOFMEMORY:
        return std::errc::not_enough_memory;
      case WSAEADDRINUSE:
        return std::errc::address_in_use;
      case WSAEACCES:
        return std::errc::permission_denied;
      case WSAEWOULDBLOCK:
        return std::errc::operation_would_block;
      case WSAECONNABORTED:
        return std::errc::connection_aborted;
      case WSAECONNRESET:
        return std::errc::connection_reset;
      default:
        return {code, *this};
    }
  }
};

}  // namespace

std::error_code win32_error(unsigned long code) {
  static const Win32Category category;
  return {static_cast<int>(code), category};
}

std::error_code last_win32_error() { return win32_error(GetLastError()); }

}  // namespace pendulite
