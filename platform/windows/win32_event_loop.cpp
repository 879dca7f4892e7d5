#include "windows/win32_event_loop.hpp"

#include <windows.h>
// After <windows.h>, which it needs.
#include <sddl.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace pendulite {
namespace {

constexpr wchar_t kWindowClass[] = L"PenduliteEventLoop";
constexpr wchar_t kWindowTitle[] = L"Pendulite Desktop";
// The window property that carries the single-instance guard's name, as a global atom.
constexpr wchar_t kInstanceProperty[] = L"com.brightmaplelabs.pendulite.instance";
constexpr wchar_t kSecondStartMessage[] = L"com.brightmaplelabs.pendulite.second-start";

[[noreturn]] void fatal(const char* what) {
  std::fprintf(stderr, "pendulite: %s (error %lu)\n", what, GetLastError());
  std::abort();
}

// The user's SID as text: the guard and the window it names are this user's alone. Empty when the
// token cannot be read; the guard is then shared by the session's users, which only errs on the safe side.
std::wstring user_sid() {
  HANDLE token = nullptr;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) == 0) return {};
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  std::wstring text;
  if (size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size) != 0) {
    wchar_t* sid = nullptr;
    if (ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid) != 0) {
      text = sid;
      LocalFree(sid);
    }
  }
  CloseHandle(token);
  return text;
}

LRESULT CALLBACK loop_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  if (auto* loop = reinterpret_cast<Win32EventLoop*>(GetWindowLongPtrW(window, GWLP_USERDATA))) {
    return loop->handle(window, message, wparam, lparam);
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

Win32EventLoop::Win32EventLoop(std::wstring instance_name)
    : instance_key_(std::move(instance_name) + L"-" + user_sid()),
      thread_id_(GetCurrentThreadId()),
      wake_message_(WM_APP),
      second_start_message_(RegisterWindowMessageW(kSecondStartMessage)),
      next_private_message_(WM_APP + 1) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = loop_window_proc;
  window_class.hInstance = instance;
  window_class.lpszClassName = kWindowClass;
  if (RegisterClassW(&window_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    fatal("cannot register the event loop's window class");
  }
  // A hidden top-level window rather than a message-only one: the shell's TaskbarCreated, the end of
  // the session and taskkill's WM_CLOSE are sent to top-level windows alone. It comes to the front
  // while the tray's menu is open, where the capture reads its title like any other window's, so the
  // title is the product's name; the guard's name, which holds the user's SID, is a property of the
  // window from the start, so that a second start that finds the guard taken also finds its window.
  window_ = CreateWindowExW(WS_EX_TOOLWINDOW, kWindowClass, kWindowTitle, WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                            instance, this);
  if (window_ == nullptr) fatal("cannot create the event loop's window");
  instance_atom_ = GlobalAddAtomW(instance_key_.c_str());
  if (instance_atom_ != 0) {
    SetPropW(static_cast<HWND>(window_), kInstanceProperty,
             reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(instance_atom_)));
  }
  wake_event_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (wake_event_ == nullptr) fatal("cannot create the event loop's wake-up event");
}

Win32EventLoop::~Win32EventLoop() {
  SetWindowLongPtrW(static_cast<HWND>(window_), GWLP_USERDATA, 0);
  RemovePropW(static_cast<HWND>(window_), kInstanceProperty);
  if (instance_atom_ != 0) GlobalDeleteAtom(instance_atom_);
  DestroyWindow(static_cast<HWND>(window_));
  CloseHandle(wake_event_);
  if (instance_mutex_ != nullptr) CloseHandle(instance_mutex_);
}

bool Win32EventLoop::claim_single_instance(std::function<void()> on_second_start) {
  on_second_start_ = std::move(on_second_start);
  if (instance_mutex_ != nullptr) return true;
  // The session's own namespace, and the user's SID in the name: one agent per user and session.
  const std::wstring mutex_name = L"Local\\" + instance_key_;
  HANDLE mutex = CreateMutexW(nullptr, FALSE, mutex_name.c_str());
  const DWORD created = GetLastError();
  if (mutex != nullptr && created != ERROR_ALREADY_EXISTS) {
    instance_mutex_ = mutex;
    return true;
  }
  // Held for no longer than this: the name must vanish with the running agent, not outlive it here.
  if (mutex != nullptr) CloseHandle(mutex);
  // Every other window of the name is told: one is the running agent's, any other belongs to a start
  // as short-lived as this one, which never reads it.
  bool told = false;
  HWND other = nullptr;
  while ((other = FindWindowExW(nullptr, other, kWindowClass, nullptr)) != nullptr) {
    if (other == window_ || instance_atom_ == 0) continue;
    if (reinterpret_cast<std::uintptr_t>(GetPropW(other, kInstanceProperty)) != instance_atom_) continue;
    // This start is the user's own action, so it may hand the right to come to the front to the agent
    // that is to show its window.
    DWORD pid = 0;
    GetWindowThreadProcessId(other, &pid);
    if (pid != 0) AllowSetForegroundWindow(pid);
    told = PostMessageW(other, second_start_message_, 0, 0) != 0 || told;
  }
  if (!told) std::fputs("pendulite: another Pendulite agent is already running for this user\n", stderr);
  return false;
}

int Win32EventLoop::run() {
  if (GetCurrentThreadId() != thread_id_) {
    std::fputs("pendulite: the event loop runs on a thread other than the one that made it\n", stderr);
    std::abort();
  }
  quitting_ = false;
  auto* wake_event = static_cast<HANDLE>(wake_event_);
  while (!quitting_) {
    const DWORD woke = MsgWaitForMultipleObjectsEx(1, &wake_event, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    if (woke == WAIT_FAILED) fatal("the event loop cannot wait");
    if (woke == WAIT_OBJECT_0) run_posted();
    MSG message;
    while (!quitting_ && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE) != 0) {
      if (message.message == WM_QUIT) {
        exit_code_ = static_cast<int>(message.wParam);
        quitting_ = true;
        break;
      }
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  return exit_code_;
}

void Win32EventLoop::exit(int code) {
  post([this, code] {
    exit_code_ = code;
    quitting_ = true;
  });
}

void Win32EventLoop::post(std::function<void()> work) {
  bool wake_now = false;
  {
    std::lock_guard<std::mutex> hold(queue_mutex_);
    queue_.push_back(std::move(work));
    wake_now = !wake_pending_;
    wake_pending_ = true;
  }
  if (wake_now) wake();
}

// One wake-up stands for the whole queue, so a burst never fills the thread's message queue. Should
// even that one message not fit, the event wakes the loop instead.
void Win32EventLoop::wake() {
  if (PostMessageW(static_cast<HWND>(window_), wake_message_, 0, 0) == 0) SetEvent(static_cast<HANDLE>(wake_event_));
}

// Only the work that was there when this began: what it posts waits for the next wake-up, so that
// window messages are not starved. One item at a time, so that work which runs a modal loop (and so
// this again) keeps the order.
void Win32EventLoop::run_posted() {
  std::size_t budget = 0;
  {
    std::lock_guard<std::mutex> hold(queue_mutex_);
    budget = queue_.size();
  }
  for (; budget > 0 && !quitting_; --budget) {
    std::function<void()> work;
    {
      std::lock_guard<std::mutex> hold(queue_mutex_);
      if (queue_.empty()) break;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    work();
  }
  bool more = false;
  {
    std::lock_guard<std::mutex> hold(queue_mutex_);
    more = !queue_.empty();
    wake_pending_ = more;
  }
  if (more) wake();
}

unsigned Win32EventLoop::private_message() { return next_private_message_++; }

void Win32EventLoop::on_message(unsigned message, MessageHandler handler) {
  if (handler) {
    handlers_[message] = std::move(handler);
  } else {
    handlers_.erase(message);
  }
}

// The window is given: during its creation window_ is not set yet.
std::intptr_t Win32EventLoop::handle(void* window, unsigned message, std::uintptr_t wparam, std::intptr_t lparam) {
  if (message == wake_message_) {
    run_posted();
    return 0;
  }
  if (message == second_start_message_) {
    if (on_second_start_) on_second_start_();
    return 0;
  }
  switch (message) {
    // What SIGTERM is on Linux: taskkill without /f, or the end of the session, asks for "Quit".
    case WM_CLOSE:
      exit(0);
      return 0;
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_ENDSESSION:
      if (wparam != 0) exit(0);
      return 0;
    default:
      break;
  }
  if (auto found = handlers_.find(message); found != handlers_.end()) {
    // A copy: the handler may replace itself.
    const MessageHandler handler = found->second;
    return handler(wparam, lparam);
  }
  return DefWindowProcW(static_cast<HWND>(window), message, wparam, lparam);
}

}  // namespace pendulite
