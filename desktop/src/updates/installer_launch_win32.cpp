/*
 * Writes a verified installer into a freshly made folder under the temporary path, whose access
 * list admits only the running user, then starts it with fixed arguments that name the agent's
 * process. owner_only_descriptor builds that access list from the process token, and one set of
 * attributes serves both the folder and the file. start_update_installer names its folder from
 * kFolderPrefix and random_hex; remove_finished_update_installers later deletes every folder that
 * the same prefix matches. Each failing step returns its own message followed by the system's text
 * for the last error.
 */
#include "updates/installer_launch.hpp"

#include <windows.h>
// After windows.h, which they need.
#include <bcrypt.h>
#include <sddl.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

namespace pendulite {
namespace {

// Turns a Windows error code into the system's own wording through the standard system category.
std::string system_text(DWORD code) { return std::system_category().message(static_cast<int>(code)); }

// Deleter for Handle: it skips both null and INVALID_HANDLE_VALUE, because CreateFileW reports
// failure with the latter and other calls use null.
struct HandleCloser {
  void operator()(HANDLE handle) const {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};
using Handle = std::unique_ptr<void, HandleCloser>;

struct LocalFreer {
  void operator()(void* memory) const { LocalFree(memory); }
};

// A security descriptor whose list grants the running user alone full access, inherited by what is
// created inside, and nothing from the folder above.
std::expected<std::unique_ptr<void, LocalFreer>, std::string> owner_only_descriptor() {
  HANDLE token_handle = nullptr;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token_handle) == 0) {
    return std::unexpected("cannot read this process's user: " + system_text(GetLastError()));
  }
  const Handle token(token_handle);
  DWORD size = 0;
  // This first call only asks for the size and fails by design with no buffer, so its result is
  // not checked. A size of 0 means the query itself failed.
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::string buffer(size, '\0');
  if (size == 0 || GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size) == 0) {
    return std::unexpected("cannot read this process's user: " + system_text(GetLastError()));
  }
  TOKEN_USER user{};
  // The bytes are copied out rather than cast in place because the string gives no alignment for
  // TOKEN_USER. The SID pointer still points into buffer, which lives until the return.
  std::memcpy(&user, buffer.data(), sizeof user);
  LPWSTR sid_text = nullptr;
  if (ConvertSidToStringSidW(user.User.Sid, &sid_text) == 0) {
    return std::unexpected("cannot read this process's user: " + system_text(GetLastError()));
  }
  // In the SDDL, D: is the access list and P blocks entries inherited from the parent. The entry
  // allows (A) full file access (FA) to the user's SID, inherited by files and folders inside
  // (OICI).
  const std::wstring sddl = L"D:P(A;OICI;FA;;;" + std::wstring(sid_text) + L")";
  LocalFree(sid_text);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr) == 0) {
    return std::unexpected("cannot describe a private folder: " + system_text(GetLastError()));
  }
  return std::unique_ptr<void, LocalFreer>(descriptor);
}

constexpr const wchar_t* kFolderPrefix = L"pendulite-update-";

std::wstring temporary_folder() {
  wchar_t temp[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
  // A length of 0 is failure, and a length above MAX_PATH is the size that would have been needed.
  // Both give an empty string, which callers treat as failure. The path ends in a backslash, so
  // the prefix is appended directly.
  return length == 0 || length > MAX_PATH ? std::wstring() : std::wstring(temp, length);
}

std::wstring random_hex() {
  unsigned char bytes[16] = {};
  // Each of the 16 bytes becomes two lowercase hex digits, so 0x3f gives "3f" and the name is 32
  // characters long.
  BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  std::wstring out;
  for (unsigned char byte : bytes) {
    out += L"0123456789abcdef"[byte >> 4];
    out += L"0123456789abcdef"[byte & 15];
  }
  return out;
}

}  // namespace

std::expected<void, std::string> start_update_installer(std::string_view installer, std::uint32_t agent_pid) {
  // A Windows executable begins with the bytes "MZ". Anything shorter or different is refused
  // before any folder is made.
  if (installer.size() < 2 || installer.substr(0, 2) != "MZ") {
    return std::unexpected(std::string("the update package is not a Windows installer"));
  }
  auto descriptor = owner_only_descriptor();
  if (!descriptor) return std::unexpected(descriptor.error());
  SECURITY_ATTRIBUTES attributes{};
  attributes.nLength = sizeof attributes;
  attributes.lpSecurityDescriptor = descriptor->get();
  attributes.bInheritHandle = FALSE;

  const std::wstring temp = temporary_folder();
  if (temp.empty()) return std::unexpected("cannot find the temporary folder: " + system_text(GetLastError()));
  // A folder of a name nobody could have guessed, made now: one that exists already is not ours.
  const std::wstring folder = temp + kFolderPrefix + random_hex();
  // CreateDirectoryW fails when the name already exists, so an existing folder is never reused.
  if (CreateDirectoryW(folder.c_str(), &attributes) == 0) {
    return std::unexpected("cannot create a folder for the installer: " + system_text(GetLastError()));
  }
  const std::wstring path = folder + L"\\pendulite-setup.exe";
  {
    const Handle file(
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) {
      return std::unexpected("cannot write the installer: " + system_text(GetLastError()));
    }
    std::string_view left = installer;
    while (!left.empty()) {
      DWORD written = 0;
      // At most 1 MiB goes per call, so the count fits a DWORD; a 2.5 MiB package goes as 1, 1 and
      // 0.5 MiB. A success that wrote 0 bytes is treated as an error so the loop cannot spin.
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(left.size(), 1U << 20));
      if (WriteFile(file.get(), left.data(), chunk, &written, nullptr) == 0 || written == 0) {
        return std::unexpected("cannot write the installer: " + system_text(GetLastError()));
      }
      left.remove_prefix(written);
    }
    // The write handle closes at the end of this block, before the file is reopened for reading.
    if (FlushFileBuffers(file.get()) == 0) {
      return std::unexpected("cannot write the installer: " + system_text(GetLastError()));
    }
  }
  // Held open without write sharing until the installer runs: the file started is the file written.
  const Handle locked(
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (locked.get() == INVALID_HANDLE_VALUE) {
    return std::unexpected("cannot open the installer: " + system_text(GetLastError()));
  }
  // The program is named explicitly and its arguments are fixed: nothing is looked up on a search
  // path and no shell reads the line.
  std::wstring command = L"\"" + path + L"\" /S /UPDATE /PID=" + std::to_wstring(agent_pid);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // The installer gets no window, inherits no handles and runs in its own private folder. The read
  // handle stays open until this function returns, after the process has started.
  if (CreateProcessW(path.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, folder.c_str(),
                     &startup, &process) == 0) {
    return std::unexpected("cannot start the installer: " + system_text(GetLastError()));
  }
  // Both handles are closed at once because the agent does not wait for the installer; the
  // installer waits for agent_pid instead.
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return {};
}

void remove_finished_update_installers() {
  const std::wstring temp = temporary_folder();
  if (temp.empty()) return;
  WIN32_FIND_DATAW found{};
  // Matches only names that start with the prefix directly in the temporary folder.
  HANDLE search = FindFirstFileW((temp + kFolderPrefix + L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    // Only real folders: a link of that name is not followed into what it points at.
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      continue;
    }
    std::error_code ec;
    // The error_code overload means a file still in use ends that folder's removal without
    // throwing, so the folder stays for a later start.
    std::filesystem::remove_all(std::filesystem::path(temp) / found.cFileName, ec);
  } while (FindNextFileW(search, &found) != 0);
  // Closes the search; it is reached only when FindFirstFileW returned a valid handle.
  FindClose(search);
}

}  // namespace pendulite
