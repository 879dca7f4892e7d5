// The Win32 event loop against real Win32 (wine in CI): posted work from many threads, exit from
// another thread, the ways the system asks for "Quit", and the single-instance guard across processes.
#include "windows/win32_event_loop.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "win32_test_support.hpp"

namespace pendulite {
namespace {

using test::Watchdog;

// A guard name of this test process alone, so that nothing else in the prefix shares it.
std::wstring instance_name(const wchar_t* what) {
  return L"pendulite-test-" + std::wstring(what) + L"-" + std::to_wstring(GetCurrentProcessId());
}

TEST(Win32EventLoop, WorkPostedFromManyThreadsBeforeAndDuringTheRunRunsOnceInOrderOnTheLoopThread) {
  Win32EventLoop loop;
  Watchdog watchdog(loop);
  const DWORD loop_thread = GetCurrentThreadId();
  // Together far more than a thread's message queue holds (10,000 by default).
  constexpr int kThreads = 4;
  constexpr int kItems = 6000;
  std::vector<std::pair<int, int>> ran;  // loop thread only
  std::atomic<int> off_thread{0};
  auto post_items = [&](int thread, int from, int to) {
    for (int n = from; n < to; ++n) {
      loop.post([&, thread, n] {
        if (GetCurrentThreadId() != loop_thread) ++off_thread;
        ran.emplace_back(thread, n);
      });
    }
  };
  // The first half of each thread's items is posted before the loop runs.
  {
    std::vector<std::jthread> early;
    for (int t = 0; t < kThreads; ++t) early.emplace_back([&, t] { post_items(t, 0, kItems / 2); });
  }
  std::atomic<int> finished{0};
  std::vector<std::jthread> during;
  for (int t = 0; t < kThreads; ++t) {
    during.emplace_back([&, t] {
      post_items(t, kItems / 2, kItems);
      if (++finished == kThreads) loop.post([&] { loop.exit(0); });
    });
  }
  EXPECT_EQ(loop.run(), 0);
  EXPECT_EQ(off_thread.load(), 0);
  ASSERT_EQ(ran.size(), static_cast<std::size_t>(kThreads * kItems));
  std::vector<int> next(kThreads, 0);
  for (const auto& [thread, n] : ran) {
    ASSERT_EQ(n, next[thread]) << "thread " << thread << " out of order";
    ++next[thread];
  }
}

TEST(Win32EventLoop, ExitFromAnotherThreadEndsTheRunWithItsCodeAfterTheWorkPostedBeforeIt) {
  Win32EventLoop loop;
  Watchdog watchdog(loop);
  bool earlier_ran = false;
  std::jthread other([&] {
    loop.post([&] { earlier_ran = true; });
    loop.exit(7);
  });
  EXPECT_EQ(loop.run(), 7);
  EXPECT_TRUE(earlier_ran);
}

TEST(Win32EventLoop, AnExitAskedBeforeTheRunEndsItAtOnceAndTheLoopRunsAgain) {
  Win32EventLoop loop;
  Watchdog watchdog(loop);
  loop.exit(3);
  EXPECT_EQ(loop.run(), 3);
  bool ran = false;
  loop.post([&] {
    ran = true;
    loop.exit(4);
  });
  EXPECT_EQ(loop.run(), 4);
  EXPECT_TRUE(ran);
}

TEST(Win32EventLoop, TaskkillsCloseAndTheEndOfTheSessionAskForQuit) {
  for (const UINT message : {WM_CLOSE, WM_ENDSESSION}) {
    SCOPED_TRACE(message);
    Win32EventLoop loop;
    Watchdog watchdog(loop);
    auto* window = static_cast<HWND>(loop.window());
    std::jthread other([window, message] { PostMessageW(window, message, TRUE, 0); });
    EXPECT_EQ(loop.run(), 0);
    EXPECT_TRUE(IsWindow(window)) << "the window stays until the loop goes";
  }
}

TEST(Win32EventLoop, MessagesOfTheLoopsWindowReachTheirHandlersOnTheLoopThread) {
  Win32EventLoop loop;
  Watchdog watchdog(loop);
  const unsigned first = loop.private_message();
  const unsigned second = loop.private_message();
  EXPECT_NE(first, second);
  std::vector<std::pair<std::uintptr_t, std::intptr_t>> seen;
  loop.on_message(first, [&](std::uintptr_t wparam, std::intptr_t lparam) -> std::intptr_t {
    seen.emplace_back(wparam, lparam);
    if (seen.size() == 2) loop.exit(0);
    return 0;
  });
  auto* window = static_cast<HWND>(loop.window());
  std::jthread other([window, first] {
    PostMessageW(window, first, 1, 2);
    PostMessageW(window, first, 3, 4);
  });
  EXPECT_EQ(loop.run(), 0);
  EXPECT_EQ(seen, (std::vector<std::pair<std::uintptr_t, std::intptr_t>>{{1, 2}, {3, 4}}));
}

TEST(Win32EventLoop, ASecondStartTellsTheRunningAgentAndEnds) {
  const std::wstring name = instance_name(L"single");
  {
    Win32EventLoop loop(name);
    Watchdog watchdog(loop);
    // The window comes to the front while the tray's menu is open, and the capture then reads its
    // title: it names the product, never the guard (which holds the user's SID).
    wchar_t title[256] = {};
    GetWindowTextW(static_cast<HWND>(loop.window()), title, 256);
    EXPECT_STREQ(title, L"Pendulite Desktop");
    int told = 0;
    ASSERT_TRUE(loop.claim_single_instance([&] {
      ++told;
      loop.exit(0);
    }));
    EXPECT_TRUE(loop.claim_single_instance([&] {
      ++told;
      loop.exit(0);
    })) << "claiming again is still this process's claim";
    std::optional<DWORD> second;
    std::jthread starter([&] { second = test::run_fixture(L"shell_probe.exe", L"second-start " + name); });
    EXPECT_EQ(loop.run(), 0);
    starter.join();
    EXPECT_EQ(second, 0U) << "the second start returns false";
    EXPECT_EQ(told, 1);
    // Another name is another agent.
    EXPECT_EQ(test::run_fixture(L"shell_probe.exe", L"second-start " + name + L"-other"), 1U);
  }
  // Once the first is gone, the next start is the agent.
  EXPECT_EQ(test::run_fixture(L"shell_probe.exe", L"second-start " + name), 1U);
}

// The window of the loop of another process, once it has made it.
HWND loop_window_of(DWORD pid) {
  struct Search {
    DWORD pid;
    HWND found;
  } search{pid, nullptr};
  EnumWindows(
      [](HWND candidate, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<Search*>(data);
        DWORD owner = 0;
        GetWindowThreadProcessId(candidate, &owner);
        wchar_t name[64] = {};
        GetClassNameW(candidate, name, 64);
        if (owner == s->pid && std::wstring(name) == L"PenduliteEventLoop") {
          s->found = candidate;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

TEST(Win32EventLoop, TaskkillWithoutForceEndsTheAgentsLoopWithCodeZero) {
  std::wstring command = L"\"" + test::fixture_path(L"shell_probe.exe") + L"\" run " + instance_name(L"taskkill");
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION agent{};
  ASSERT_NE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &agent), 0);
  EXPECT_TRUE(test::wait_for([&] { return loop_window_of(agent.dwProcessId) != nullptr; }));
  wchar_t system_folder[MAX_PATH];
  GetSystemDirectoryW(system_folder, MAX_PATH);
  const std::wstring taskkill = std::wstring(system_folder) + L"\\taskkill.exe";
  EXPECT_TRUE(test::run_program(taskkill, L"/pid " + std::to_wstring(agent.dwProcessId)).has_value());
  DWORD code = 99;
  if (WaitForSingleObject(agent.hProcess, 120000) == WAIT_OBJECT_0) {
    GetExitCodeProcess(agent.hProcess, &code);
  } else {
    TerminateProcess(agent.hProcess, 98);
  }
  CloseHandle(agent.hProcess);
  CloseHandle(agent.hThread);
  EXPECT_EQ(code, 0U);
}

}  // namespace
}  // namespace pendulite
