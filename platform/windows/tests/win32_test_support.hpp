#pragma once
// What the Win32 tests share: waiting on conditions, files beside the test, child processes, and
// whether wine stands in for Windows.
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace pendulite::test {

using namespace std::chrono_literals;

// Waits for a condition with a generous limit: wine on a loaded machine is slow, never wrong.
inline bool wait_for(const std::function<bool()>& condition, std::chrono::seconds limit = 60s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return condition();
}

inline std::wstring fixture_path(const wchar_t* name) {
  wchar_t self[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self, length);
  return path.substr(0, path.find_last_of(L"\\/") + 1) + name;
}

// Runs a program to its end; its exit code, or nothing when it could not run or hung.
inline std::optional<DWORD> run_program(const std::wstring& executable, const std::wstring& arguments) {
  std::wstring command = L"\"" + executable + L"\" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info) == 0) {
    return std::nullopt;
  }
  std::optional<DWORD> code;
  if (WaitForSingleObject(info.hProcess, 120000) == WAIT_OBJECT_0) {
    DWORD exit_code = 0;
    if (GetExitCodeProcess(info.hProcess, &exit_code) != 0) code = exit_code;
  } else {
    TerminateProcess(info.hProcess, 99);
  }
  CloseHandle(info.hProcess);
  CloseHandle(info.hThread);
  return code;
}

// Runs a program beside the test to its end.
inline std::optional<DWORD> run_fixture(const wchar_t* executable, const std::wstring& arguments) {
  return run_program(fixture_path(executable), arguments);
}

// Wine stands in for Windows in CI; where it lacks a call the layer uses, the test says so.
inline bool running_on_wine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Ends a loop that would otherwise hang the test: after the limit, it asks the loop to exit with -1.
template <typename Loop>
class Watchdog {
public:
  explicit Watchdog(Loop& loop, std::chrono::seconds limit = 90s)
      : thread_([this, &loop, limit](std::stop_token stop) {
          std::unique_lock<std::mutex> hold(mutex_);
          if (!woken_.wait_for(hold, stop, limit, [] { return false; })) {
            if (!stop.stop_requested()) loop.exit(-1);
          }
        }) {}

private:
  std::mutex mutex_;
  std::condition_variable_any woken_;
  std::jthread thread_;
};

}  // namespace pendulite::test
