#include <windows.h>

#include <string>

#include "capture/thread_name.hpp"
#include "win32_text.hpp"

namespace pendulite {

// SetThreadDescription exists from Windows 10 1607 on; it is looked up so that older systems and
// wine versions without it still run, their threads unnamed.
void name_this_thread(std::string_view name) {
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto set_description = [] {
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    FARPROC found = kernel != nullptr ? GetProcAddress(kernel, "SetThreadDescription") : nullptr;
    return reinterpret_cast<SetDescription>(reinterpret_cast<void*>(found));
  }();
  if (set_description == nullptr) return;
  // The same 15 bytes as elsewhere, so that reports name threads alike.
  const std::wstring wide = utf8_to_utf16(name.substr(0, 15));
  set_description(GetCurrentThread(), wide.c_str());
}

}  // namespace pendulite
