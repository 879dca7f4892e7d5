/*
 * Opens a web address in the default browser. refused_url checks the scheme and the bytes, then
 * the text is widened and passed to ShellExecuteW, with COM set up around the call. ShellExecuteW
 * returns more than 32 on success; any other value is turned into a message.
 */
#include "windows/win32_url_opener.hpp"

#include <windows.h>
// After <windows.h>, which they need.
#include <objbase.h>
#include <shellapi.h>

#include "windows/win32_text.hpp"

namespace pendulite {
namespace {

// Only the text is lowered, and only its ASCII letters, so the prefix must be given in lower case.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// 0 and SE_ERR_OOM both mean the system ran out of memory or resources. Any other code at or below
// 32 is shown by its number.
std::string shell_failure(INT_PTR code) {
  switch (code) {
    case SE_ERR_NOASSOC:
      return "no program is set to open web addresses";
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return "the program set to open web addresses cannot be found";
    case SE_ERR_ACCESSDENIED:
      return "the program set to open web addresses may not be started";
    case 0:
    case SE_ERR_OOM:
      return "out of memory while starting the browser";
    default:
      return "the browser could not be started (error " + std::to_string(code) + ")";
  }
}

}  // namespace

std::optional<std::string> refused_url(std::string_view url) {
  const bool web = (starts_with_ignoring_case(url, "https://") && url.size() > 8) ||
                   (starts_with_ignoring_case(url, "http://") && url.size() > 7);
  if (!web) return std::string("only http and https addresses are opened in the browser");
  for (char c : url) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes from 0x80 upward pass, so UTF-8 beyond ASCII is allowed.
    if (byte <= 0x20 || byte == 0x7f || c == '"') {
      return std::string("the address holds a space, a quote or a control character");
    }
  }
  return std::nullopt;
}

std::expected<void, std::string> Win32UrlOpener::open_url(std::string_view url) {
  if (auto refused = refused_url(url)) return std::unexpected(*refused);
  const std::wstring address = utf8_to_utf16(url);
  // The shell may hand the address to a COM handler, which wants an apartment on this thread; a thread
  // that already has another kind keeps it.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  const auto code =
      reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // Only a successful CoInitializeEx is balanced. S_FALSE, from an apartment already set up,
  // counts as success, while RPC_E_CHANGED_MODE does not.
  if (SUCCEEDED(com)) CoUninitialize();
  if (code > 32) return {};
  return std::unexpected(shell_failure(code));
}

}  // namespace pendulite
