#include <windows.h>

#include <string>

#include "updates/running_executable.hpp"

namespace pendulite {

std::filesystem::path running_executable() {
  // Long paths do not fit MAX_PATH: the buffer grows until the whole name fits.
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    if (length == 0) return {};
    if (length < name.size()) {
      name.resize(length);
      return name;
    }
    if (name.size() >= 32768) return {};
    name.resize(name.size() * 2);
  }
}

}  // namespace pendulite
