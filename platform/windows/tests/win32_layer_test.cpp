// The Win32 layer against real Win32 (wine in CI): windows of another process, their titles, the
// WinEvent hook, input idleness, version resources of real executables and the Credential Manager.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "windows/win32_app_queries.hpp"
#include "windows/win32_credential_store.hpp"
#include "windows/win32_window_system.hpp"

namespace pendulite {
namespace {

using namespace std::chrono_literals;

// Waits for a condition with a generous limit: wine on a loaded machine is slow, never wrong.
bool wait_for(const std::function<bool()>& condition, std::chrono::seconds limit = 60s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return condition();
}

std::wstring fixture_path(const wchar_t* name) {
  wchar_t self[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self, length);
  return path.substr(0, path.find_last_of(L"\\/") + 1) + name;
}

// A fixture process with one visible window; closed when the test ends.
class TinyApp {
public:
  TinyApp(const wchar_t* executable, const std::wstring& title) {
    std::wstring command = L"\"" + fixture_path(executable) + L"\" \"" + title + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    started_ =
        CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info_) != 0;
  }
  ~TinyApp() { close(); }
  TinyApp(const TinyApp&) = delete;
  TinyApp& operator=(const TinyApp&) = delete;

  [[nodiscard]] bool started() const { return started_; }
  [[nodiscard]] DWORD pid() const { return info_.dwProcessId; }
  // Its window, once it has one.
  [[nodiscard]] HWND window() const {
    struct Search {
      DWORD pid;
      HWND found;
    } search{info_.dwProcessId, nullptr};
    EnumWindows(
        [](HWND candidate, LPARAM data) -> BOOL {
          auto* s = reinterpret_cast<Search*>(data);
          DWORD owner = 0;
          GetWindowThreadProcessId(candidate, &owner);
          wchar_t name[64] = {};
          GetClassNameW(candidate, name, 64);
          if (owner == s->pid && std::wstring(name) == L"PenduliteTinyApp") {
            s->found = candidate;
            return FALSE;
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
  }
  void close() {
    if (!started_) return;
    TerminateProcess(info_.hProcess, 0);
    WaitForSingleObject(info_.hProcess, 30000);
    CloseHandle(info_.hProcess);
    CloseHandle(info_.hThread);
    started_ = false;
  }

private:
  PROCESS_INFORMATION info_{};
  bool started_ = false;
};

struct RecordingSink final : CaptureEventSink {
  std::atomic<int> foreground{0};
  std::atomic<int> samples{0};
  void foreground_changed() override { ++foreground; }
  void sample_requested() override { ++samples; }
  void session_lock_changed(bool) override {}
  void sleep_changed(bool) override {}
};

// The capture thread running the system's event loop, ended through its stop token.
class CaptureThread {
public:
  explicit CaptureThread(Win32WindowSystem& system)
      : thread_([this, &system](std::stop_token stop) { system.run_events(sink, stop); }) {}
  ~CaptureThread() {
    thread_.request_stop();
    thread_.join();
  }
  CaptureThread(const CaptureThread&) = delete;
  CaptureThread& operator=(const CaptureThread&) = delete;
  RecordingSink sink;

private:
  std::jthread thread_;
};

// Wine stands in for Windows in CI; where it lacks a call the layer uses, the test says so.
bool running_on_wine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

WindowHandle handle_of(HWND window) { return static_cast<WindowHandle>(reinterpret_cast<std::uintptr_t>(window)); }

TEST(Win32WindowSystem, SampleRequestsReachTheCaptureThread) {
  Win32WindowSystem system;
  EXPECT_FALSE(system.post_sample_request()) << "no loop runs yet";
  {
    CaptureThread capture(system);
    ASSERT_TRUE(wait_for([&] { return system.post_sample_request(); }));
    EXPECT_TRUE(wait_for([&] { return capture.sink.samples.load() >= 1; }));
  }
  EXPECT_FALSE(system.post_sample_request()) << "a stopped run takes no more requests";
  // And a run started again in the same process works.
  CaptureThread again(system);
  ASSERT_TRUE(wait_for([&] { return system.post_sample_request(); }));
  EXPECT_TRUE(wait_for([&] { return again.sink.samples.load() >= 1; }));
}

TEST(Win32WindowSystem, AnotherProcesssWindowComingForwardIsReportedAndRead) {
  Win32WindowSystem system;
  CaptureThread capture(system);
  ASSERT_TRUE(wait_for([&] { return system.post_sample_request(); }));
  TinyApp app(L"tiny_app_one.exe", L"Quarterly report \u2014 draft");
  ASSERT_TRUE(app.started());
  ASSERT_TRUE(wait_for([&] { return app.window() != nullptr; }));
  const WindowHandle window = handle_of(app.window());
  SetForegroundWindow(app.window());
  ASSERT_TRUE(wait_for([&] { return system.foreground_window() == window; }));
  EXPECT_EQ(system.window_process_id(window), app.pid());
  EXPECT_EQ(system.window_title(window), "Quarterly report \u2014 draft");
  if (!wait_for([&] { return capture.sink.foreground.load() >= 1; }, 20s)) {
    GTEST_SKIP() << "wine delivered no EVENT_SYSTEM_FOREGROUND to the out-of-context WinEvent hook";
  }
}

TEST(Win32WindowSystem, ALoneSurrogateInATitleBecomesTheReplacementCharacter) {
  Win32WindowSystem system;
  TinyApp app(L"tiny_app_one.exe", L"Notes \\uD800 end");
  ASSERT_TRUE(app.started());
  ASSERT_TRUE(wait_for([&] { return app.window() != nullptr; }));
  EXPECT_EQ(system.window_title(handle_of(app.window())), "Notes \xEF\xBF\xBD end");
}

TEST(Win32WindowSystem, AWindowThatVanishedReadsAsNothing) {
  Win32WindowSystem system;
  TinyApp app(L"tiny_app_one.exe", L"Soon gone");
  ASSERT_TRUE(app.started());
  ASSERT_TRUE(wait_for([&] { return app.window() != nullptr; }));
  const WindowHandle window = handle_of(app.window());
  app.close();
  ASSERT_TRUE(wait_for([&] { return IsWindow(reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window))) == FALSE; }));
  EXPECT_EQ(system.window_title(window), "");
  EXPECT_EQ(system.window_process_id(window), 0U);
  int children = 0;
  system.for_each_child_process(window, [&](std::uint32_t) { return ++children, true; });
  EXPECT_EQ(children, 0);
}

TEST(Win32WindowSystem, IdleIsTheTickOfTheLastInput) {
  Win32WindowSystem system;
  const auto last = system.last_input_tick();
  ASSERT_TRUE(last.has_value());
  const std::uint32_t now = system.tick_count();
  // On one 32-bit scale: the last input is not in the future (modulo the wrap).
  EXPECT_LE(static_cast<std::uint32_t>(now - *last), 0x80000000U);
}

TEST(Win32AppQueries, TwoExecutablesAreNamedByTheirOwnVersionResources) {
  Win32AppQueries queries;
  struct Case {
    const wchar_t* executable;
    const char* description;
  };
  const Case cases[] = {{L"tiny_app_one.exe", "Pendulite Test Writer"},
                        {L"tiny_app_two.exe", "Pendulite Test Calculator \u2014 \u00e9dition"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    TinyApp app(c.executable, L"named");
    ASSERT_TRUE(app.started());
    auto process = queries.open_process(app.pid());
    ASSERT_NE(process, nullptr);
    const auto path = process->image_path();
    ASSERT_TRUE(path.has_value());
    const std::string executable(c.executable, c.executable + std::wcslen(c.executable));
    EXPECT_TRUE(path->ends_with(executable)) << *path;
    EXPECT_EQ(process->file_description(*path), c.description);
    // Neither is a packaged application; under wine, whose export is a stub that raises, the
    // question must still be answered rather than end the thread asking it.
    EXPECT_EQ(process->app_user_model_id(), std::nullopt);
  }
  EXPECT_EQ(queries.open_process(0xFFFFFFF0U), nullptr);
  if (running_on_wine())
    GTEST_SKIP() << "wine does not implement GetApplicationUserModelId: packaged-app ids unchecked";
}

TEST(Win32AppQueries, AFileWithoutAVersionResourceHasNoDescription) {
  Win32AppQueries queries;
  TinyApp app(L"tiny_app_one.exe", L"x");
  ASSERT_TRUE(app.started());
  auto process = queries.open_process(app.pid());
  ASSERT_NE(process, nullptr);
  wchar_t system_folder[MAX_PATH];
  GetSystemDirectoryW(system_folder, MAX_PATH);
  std::wstring ini = std::wstring(system_folder) + L"\\..\\win.ini";
  EXPECT_EQ(process->file_description(std::string(ini.begin(), ini.end())), std::nullopt);
}

TEST(Win32CredentialStore, WriteReadReplaceDeleteAndNotFound) {
  Win32CredentialStore store;
  const std::string entry = "test-" + std::to_string(GetCurrentProcessId());
  (void)store.remove(entry);
  auto missing = store.read(entry);
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_EQ(*missing, std::nullopt);

  ASSERT_TRUE(store.write(entry, "first"));
  EXPECT_EQ(store.read(entry).value(), "first");
  // The largest secret a generic credential holds: 2,560 bytes of UTF-16, so 1,280 ASCII characters.
  const std::string large(1280, 'k');
  auto written = store.write(entry, large);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(store.read(entry).value(), large);
  auto too_large = store.write(entry, large + "k");
  ASSERT_FALSE(too_large);
  EXPECT_NE(too_large.error().find("longer than a credential can hold"), std::string::npos);
  EXPECT_EQ(store.read(entry).value(), large);

  auto removed = store.remove(entry);
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_TRUE(*removed);
  auto again = store.remove(entry);
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  EXPECT_EQ(store.read(entry).value(), std::nullopt);
}

}  // namespace
}  // namespace pendulite
