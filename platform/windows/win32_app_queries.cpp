#include "windows/win32_app_queries.hpp"

// windows.h first: the other headers rely on its definitions.
#include <windows.h>

#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <winver.h>

#include <cwchar>
#include <vector>

#include "windows/com_ready.hpp"
#include "windows/win32_text.hpp"

// Declared by appmodel.h, which this mingw-w64 does not ship; kernel32 exports it.
extern "C" LONG WINAPI GetApplicationUserModelId(HANDLE process, UINT32* length, PWSTR id);

namespace pendulite {

namespace {

constexpr DWORD kImagePathUnits = 32'768;

// Wine exports the call as a stub that raises an exception instead of answering, which would end the
// capture thread; there no process is a packaged application anyway.
bool packaged_app_ids_answer() {
  static const bool answers = [] {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll == nullptr || GetProcAddress(ntdll, "wine_get_version") == nullptr;
  }();
  return answers;
}

class Win32AppProcess final : public AppProcess {
public:
  explicit Win32AppProcess(HANDLE process) : process_(process) {}
  ~Win32AppProcess() override { CloseHandle(process_); }
  Win32AppProcess(const Win32AppProcess&) = delete;
  Win32AppProcess& operator=(const Win32AppProcess&) = delete;

  [[nodiscard]] std::optional<std::string> image_path() const override {
    std::vector<wchar_t> buffer(kImagePathUnits);
    DWORD length = kImagePathUnits;
    if (!QueryFullProcessImageNameW(process_, 0, buffer.data(), &length)) {
      return std::nullopt;
    }
    return utf16_to_utf8(std::wstring_view(buffer.data(), length));
  }

  [[nodiscard]] std::optional<std::string> app_user_model_id() const override {
    if (!packaged_app_ids_answer()) return std::nullopt;
    UINT32 length = 0;
    if (GetApplicationUserModelId(process_, &length, nullptr) != ERROR_INSUFFICIENT_BUFFER || length == 0) {
      return std::nullopt;
    }
    std::vector<wchar_t> buffer(length);
    if (GetApplicationUserModelId(process_, &length, buffer.data()) != ERROR_SUCCESS) {
      return std::nullopt;
    }
    return utf16_to_utf8(std::wstring_view(buffer.data(), wcsnlen(buffer.data(), buffer.size())));
  }

  [[nodiscard]] std::optional<std::string> packaged_display_name(std::string_view app_user_model_id) const override {
    std::wstring id = utf8_to_utf16(app_user_model_id);
    IShellItem* item = nullptr;
    if (FAILED(SHCreateItemInKnownFolder(FOLDERID_AppsFolder, 0, id.c_str(), IID_IShellItem,
                                         reinterpret_cast<void**>(&item))) ||
        item == nullptr) {
      return std::nullopt;
    }
    std::optional<std::string> name;
    PWSTR display = nullptr;
    if (SUCCEEDED(item->GetDisplayName(SIGDN_NORMALDISPLAY, &display)) && display != nullptr) {
      name = utf16_to_utf8(display);
      CoTaskMemFree(display);
    }
    item->Release();
    return name;
  }

  [[nodiscard]] std::optional<std::string> file_description(std::string_view image_path) const override {
    // No file, no version resource.
    if (image_path.empty()) {
      return std::nullopt;
    }
    std::wstring path = utf8_to_utf16(image_path);
    DWORD size = GetFileVersionInfoSizeW(path.c_str(), nullptr);
    if (size == 0) {
      return std::nullopt;
    }
    std::vector<BYTE> resource(size, 0);
    if (!GetFileVersionInfoW(path.c_str(), 0, size, resource.data())) {
      return std::nullopt;
    }
    void* translation = nullptr;
    UINT translation_bytes = 0;
    if (!VerQueryValueW(resource.data(), L"\\VarFileInfo\\Translation", &translation, &translation_bytes) ||
        translation == nullptr || translation_bytes < 4) {
      return std::nullopt;
    }
    const auto* words = static_cast<const WORD*>(translation);
    wchar_t block[64];
    std::swprintf(block, 64, L"\\StringFileInfo\\%04x%04x\\FileDescription", words[0], words[1]);
    void* text = nullptr;
    UINT units = 0;
    if (!VerQueryValueW(resource.data(), block, &text, &units) || text == nullptr || units == 0) {
      return std::nullopt;
    }
    const auto* chars = static_cast<const wchar_t*>(text);
    return utf16_to_utf8(std::wstring_view(chars, wcsnlen(chars, units)));
  }

private:
  HANDLE process_;
};

}  // namespace

std::unique_ptr<AppProcess> Win32AppQueries::open_process(std::uint32_t pid) const {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) {
    return nullptr;
  }
  return std::make_unique<Win32AppProcess>(process);
}

bool Win32AppQueries::shell_ready_on_this_thread() const { return com_ready_on_this_thread(); }

}  // namespace pendulite
