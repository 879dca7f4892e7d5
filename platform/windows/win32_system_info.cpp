/*
 * Answers the host name and the agent's folders through Windows calls. The host name is read in
 * two passes and turned into UTF-8. Each folder is a known folder with kApplicationId appended,
 * and the log folder goes one level deeper. The folders are only named here, not created.
 */
#include "windows/win32_system_info.hpp"

#include <windows.h>
// After <windows.h>, which they need.
#include <knownfolders.h>
#include <shlobj.h>

#include <cstdio>
#include <vector>

#include "platform/application_id.hpp"

namespace pendulite {
namespace {

// The path string comes from the COM task allocator, so it is freed on both paths. The HRESULT is
// shown as "0x" plus eight hex digits, which fits the 16-byte buffer.
std::expected<std::filesystem::path, std::string> known_folder(const KNOWNFOLDERID& id, const char* name) {
  PWSTR path = nullptr;
  const HRESULT result = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path);
  if (FAILED(result)) {
    CoTaskMemFree(path);
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
    return std::unexpected(std::string("cannot find the ") + name + " folder (error " + code + ")");
  }
  std::filesystem::path folder(path);
  CoTaskMemFree(path);
  return folder;
}

}  // namespace

// The first call has no buffer and fails, but sets size to the units needed, counting the NUL. The
// second call sets size to the units copied, without the NUL, and only those units are converted.
// An empty name gives an empty string.
std::optional<std::string> Win32SystemInfo::host_name() const {
  DWORD size = 0;
  GetComputerNameExW(ComputerNamePhysicalDnsHostname, nullptr, &size);
  if (size == 0) return std::nullopt;
  std::vector<wchar_t> name(size);
  if (GetComputerNameExW(ComputerNamePhysicalDnsHostname, name.data(), &size) == 0) return std::nullopt;
  if (size == 0) return std::string();
  // A name that is not valid UTF-16 has no UTF-8 form: nothing, rather than a replaced character.
  const int length = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, name.data(), static_cast<int>(size), nullptr, 0,
                                         nullptr, nullptr);
  // length is the byte count of the UTF-8 form; zero or less means the name has no such form.
  if (length <= 0) return std::nullopt;
  std::string text(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, name.data(), static_cast<int>(size), text.data(), length, nullptr,
                      nullptr);
  return text;
}

std::expected<std::filesystem::path, std::string> Win32SystemInfo::data_folder() const {
  auto base = known_folder(FOLDERID_RoamingAppData, "roaming application-data");
  if (!base) return base;
  return *base / kApplicationId;
}

std::expected<std::filesystem::path, std::string> Win32SystemInfo::log_folder() const {
  auto base = known_folder(FOLDERID_LocalAppData, "local application-data");
  if (!base) return base;
  // For example, <local application data>\<kApplicationId>\logs.
  return *base / kApplicationId / "logs";
}

}  // namespace pendulite
