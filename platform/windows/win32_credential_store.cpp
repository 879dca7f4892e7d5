/*
 * Keeps secrets as generic Windows Credential Manager credentials, each named by the entry, a full
 * stop and the service name, with the secret as a UTF-16 blob. Reading copies and converts the
 * blob to UTF-8, writing converts UTF-8 to UTF-16 and checks its size, and removing deletes by the
 * same target name. A credential that does not exist is an ordinary result, not an error; other
 * failures become text carrying the system's own message and code. The copies of the secret these
 * functions make are overwritten with zeros once they are no longer needed.
 */
#include "windows/win32_credential_store.hpp"

// wincred.h needs the types of windows.h first.
#include <windows.h>

#include <wincred.h>

#include <cstring>
#include <string>

#include "windows/win32_text.hpp"

namespace pendulite {
namespace {

// Stored as each credential's comment.
constexpr wchar_t kComment[] = L"Pendulite Desktop";
// Windows takes 5 × 512 bytes of blob since Vista; mingw-w64's header still has the older 512.
constexpr std::size_t kMaxBlobBytes = 5 * 512;

// For an entry "token", the target is "token." followed by the service name; read, write and
// remove all build it here, so they meet on the same credential.
std::wstring target_name(std::string_view entry) {
  return utf8_to_utf16(std::string(entry) + "." + std::string(kCredentialService));
}

std::string system_message(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = length > 0 ? utf16_to_utf8(std::wstring_view(buffer, length)) : std::string();
  if (buffer != nullptr) LocalFree(buffer);
  // Trailing line breaks, spaces and a final full stop are cut, so the message reads as one clause
  // before the appended code.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  return text + " (Windows error " + std::to_string(code) + ")";
}

std::string failure_text(DWORD code) {
  // Without a logon session (a service account, a remote shell) there is no vault to reach at all.
  if (code == ERROR_NO_SUCH_LOGON_SESSION) return std::string(kCredentialNoAccess) + system_message(code);
  return std::string(kCredentialPlatformFailure) + system_message(code);
}

}  // namespace

std::expected<std::optional<std::string>, std::string> Win32CredentialStore::read(std::string_view entry) {
  const auto target = target_name(entry);
  PCREDENTIALW credential = nullptr;
  if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
    const DWORD code = GetLastError();
    // No stored credential is an empty result rather than an error.
    if (code == ERROR_NOT_FOUND) return std::nullopt;
    return std::unexpected(failure_text(code));
  }
  // The blob is UTF-16LE without a terminator.
  const DWORD size = credential->CredentialBlobSize;
  // An odd byte count cannot be whole UTF-16 units.
  if (size % 2 != 0) {
    CredFree(credential);
    return std::unexpected(std::string(kCredentialPlatformFailure) + "the credential \"" + std::string(entry) +
                           "\" does not hold UTF-16 text");
  }
  std::wstring text(size / 2, L'\0');
  if (size > 0) std::memcpy(text.data(), credential->CredentialBlob, size);
  // The system's copy of the secret is zeroed before it is freed.
  SecureZeroMemory(credential->CredentialBlob, size);
  CredFree(credential);
  std::string secret = utf16_to_utf8(text);
  SecureZeroMemory(text.data(), text.size() * sizeof(wchar_t));
  return secret;
}

std::expected<void, std::string> Win32CredentialStore::write(std::string_view entry, std::string_view secret) {
  auto target = target_name(entry);
  auto user = utf8_to_utf16(entry);
  auto blob = utf8_to_utf16(secret);
  const std::size_t blob_size = blob.size() * sizeof(wchar_t);
  // The limit is in bytes: 1,280 UTF-16 units make 2,560 bytes and fit, while 1,281 units make
  // 2,562 bytes and are refused.
  if (blob_size > kMaxBlobBytes) {
    SecureZeroMemory(blob.data(), blob_size);
    return std::unexpected(std::string(kCredentialPlatformFailure) + "the secret for \"" + std::string(entry) +
                           "\" is longer than a credential can hold");
  }
  // The structure takes non-const pointers, so the alias and the comment are copied into writable
  // arrays.
  wchar_t empty_alias[] = L"";
  wchar_t comment[sizeof kComment / sizeof kComment[0]];
  std::memcpy(comment, kComment, sizeof kComment);

  CREDENTIALW credential{};
  credential.Flags = 0;
  credential.Type = CRED_TYPE_GENERIC;
  credential.TargetName = target.data();
  credential.Comment = comment;
  credential.CredentialBlobSize = static_cast<DWORD>(blob_size);
  credential.CredentialBlob = reinterpret_cast<LPBYTE>(blob.data());
  credential.Persist = CRED_PERSIST_ENTERPRISE;
  credential.AttributeCount = 0;
  credential.Attributes = nullptr;
  credential.TargetAlias = empty_alias;
  credential.UserName = user.data();
  const BOOL written = CredWriteW(&credential, 0);
  // The error code is saved at once, before any later call can replace it.
  const DWORD code = written ? ERROR_SUCCESS : GetLastError();
  SecureZeroMemory(blob.data(), blob_size);
  if (!written) return std::unexpected(failure_text(code));
  return {};
}

std::expected<bool, std::string> Win32CredentialStore::remove(std::string_view entry) {
  const auto target = target_name(entry);
  if (!CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0)) {
    const DWORD code = GetLastError();
    // Deleting a credential that is not there reports false, not an error.
    if (code == ERROR_NOT_FOUND) return false;
    return std::unexpected(failure_text(code));
  }
  return true;
}

}  // namespace pendulite
