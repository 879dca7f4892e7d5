/*
 * On Windows, a restart check requires the executable to exist and not be a folder. A restart
 * starts the executable as a new process and then ends this one at once with status 0. system_text
 * turns an error code into the system's message without its trailing line breaks and full stop.
 */
#include <windows.h>

#include <cstdio>
#include <string>

#include "updates/restart.hpp"
#include "win32_text.hpp"

namespace pendulite {
namespace {

std::string system_text(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  // FormatMessageW allocates the text itself. A failed lookup leaves text null and length 0, which
  // gives an empty string and so the numbered fallback message.
  std::wstring wide(text != nullptr ? text : L"", length);
  if (text != nullptr) LocalFree(text);
  while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L'.')) wide.pop_back();
  return wide.empty() ? "Windows error " + std::to_string(code) : utf16_to_utf8(wide);
}

}  // namespace

std::string restart_obstacle(const std::filesystem::path& executable) {
  if (executable.empty()) return "the installed executable is unknown";
  const DWORD attributes = GetFileAttributesW(executable.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return executable.string() + ": " + system_text(GetLastError());
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    // A folder passes GetFileAttributesW but cannot be started, so it is reported as access
    // denied.
    return executable.string() + ": " + system_text(ERROR_ACCESS_DENIED);
  }
  return {};
}

void restart_into(const std::filesystem::path& executable) {
  // No arguments: the command line is the program's own quoted name, which Windows programs expect first.
  std::wstring command_line = L"\"" + executable.wstring() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(executable.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    const DWORD error = GetLastError();
    std::fprintf(stderr, "pendulite: cannot restart into %s: %s\n", executable.string().c_str(),
                 system_text(error).c_str());
    return;
  }
  // The handles are closed without waiting, and the new process runs on its own.
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  // As a replaced process would, this one runs nothing further: no exit handlers, no destructors.
  std::fflush(nullptr);
  ExitProcess(0);
}

}  // namespace pendulite
