#include "windows/win32_window_system.hpp"

#include <objbase.h>
#include <windows.h>
#include <wtsapi32.h>

#include <vector>

#include "windows/com_ready.hpp"
#include "windows/win32_text.hpp"

namespace pendulite {

namespace {

constexpr wchar_t kWindowClassName[] = L"PenduliteCaptureEvents";
constexpr wchar_t kWindowTitle[] = L"Pendulite capture";
constexpr UINT kSampleRequest = WM_APP + 1;

// The operating system calls the window procedure and the WinEvent callback without any user data, so
// the sink of the running loop is process-wide.
std::atomic<CaptureEventSink*> active_sink{nullptr};

LRESULT CALLBACK capture_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (CaptureEventSink* sink = active_sink.load()) {
    switch (message) {
      case WM_WTSSESSION_CHANGE:
        if (wparam == WTS_SESSION_LOCK) {
          sink->session_lock_changed(true);
        } else if (wparam == WTS_SESSION_UNLOCK) {
          sink->session_lock_changed(false);
        }
        break;
      case WM_POWERBROADCAST:
        if (wparam == PBT_APMSUSPEND) {
          sink->sleep_changed(true);
        } else if (wparam == PBT_APMRESUMESUSPEND || wparam == PBT_APMRESUMEAUTOMATIC) {
          sink->sleep_changed(false);
        }
        break;
      case kSampleRequest:
        sink->sample_requested();
        break;
      default:
        break;
    }
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// The window that caused the event is not used: the sample reads the foreground afresh.
void CALLBACK foreground_event(HWINEVENTHOOK, DWORD, HWND, LONG, LONG, DWORD, DWORD) {
  if (CaptureEventSink* sink = active_sink.load()) {
    sink->foreground_changed();
  }
}

struct ChildSearch {
  const std::function<bool(std::uint32_t)>* visit;
};

BOOL CALLBACK visit_child(HWND child, LPARAM data) {
  auto* search = reinterpret_cast<ChildSearch*>(data);
  DWORD pid = 0;
  GetWindowThreadProcessId(child, &pid);
  return (*search->visit)(pid) ? TRUE : FALSE;
}

HWND as_hwnd(WindowHandle window) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window)); }

}  // namespace

void Win32WindowSystem::run_events(CaptureEventSink& sink, std::stop_token stop) {
  // Any success, "already initialised" included, makes this thread COM-ready; failure only leaves it unmarked.
  if (SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
    mark_com_ready_on_this_thread();
  }
  HINSTANCE instance = GetModuleHandleW(nullptr);
  if (instance == nullptr) {
    return;
  }
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = capture_window_proc;
  window_class.hInstance = instance;
  window_class.lpszClassName = kWindowClassName;
  // A capture run that starts again in the same process finds its class already there.
  if (RegisterClassW(&window_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return;
  }
  // An ordinary hidden top-level window, not a message-only one: broadcast session and power messages
  // reach only the former.
  HWND window = CreateWindowExW(0, kWindowClassName, kWindowTitle, 0, 0, 0, 0, 0, nullptr, nullptr, instance, nullptr);
  if (window == nullptr) {
    return;
  }
  active_sink.store(&sink);
  capture_window_.store(window);
  // Failures here only mean that lock and sleep go unnoticed.
  WTSRegisterSessionNotification(window, NOTIFY_FOR_THIS_SESSION);
  HPOWERNOTIFY power = RegisterSuspendResumeNotification(window, DEVICE_NOTIFY_WINDOW_HANDLE);
  HWINEVENTHOOK hook = SetWinEventHook(EVENT_SYSTEM_FOREGROUND, EVENT_SYSTEM_FOREGROUND, nullptr, foreground_event, 0,
                                       0, WINEVENT_OUTOFCONTEXT | WINEVENT_SKIPOWNPROCESS);

  // WM_QUIT ends the loop below; posted to this thread's queue, it waits there if the loop has not begun.
  const DWORD thread_id = GetCurrentThreadId();
  std::stop_callback on_stop(stop, [thread_id] { PostThreadMessageW(thread_id, WM_QUIT, 0, 0); });
  MSG message;
  // 0 ends the loop; -1 (an error) would repeat forever, so it ends the loop too.
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  // Nothing may reach a finished run: requests fail from now on, and a later run starts afresh.
  capture_window_.store(nullptr);
  active_sink.store(nullptr);
  if (hook != nullptr) UnhookWinEvent(hook);
  if (power != nullptr) UnregisterSuspendResumeNotification(power);
  WTSUnRegisterSessionNotification(window);
  DestroyWindow(window);
}

bool Win32WindowSystem::post_sample_request() {
  auto* window = static_cast<HWND>(capture_window_.load());
  return window != nullptr && PostMessageW(window, kSampleRequest, 0, 0) != 0;
}

std::optional<WindowHandle> Win32WindowSystem::foreground_window() {
  HWND window = GetForegroundWindow();
  if (window == nullptr) {
    return std::nullopt;
  }
  return static_cast<WindowHandle>(reinterpret_cast<std::uintptr_t>(window));
}

std::uint32_t Win32WindowSystem::window_process_id(WindowHandle window) {
  DWORD pid = 0;
  GetWindowThreadProcessId(as_hwnd(window), &pid);
  return pid;
}

std::string Win32WindowSystem::window_title(WindowHandle window) {
  int length = GetWindowTextLengthW(as_hwnd(window));
  if (length <= 0) {
    return {};
  }
  std::vector<wchar_t> buffer(static_cast<std::size_t>(length) + 1);
  int copied = GetWindowTextW(as_hwnd(window), buffer.data(), length + 1);
  if (copied <= 0) {
    return {};
  }
  return utf16_to_utf8(std::wstring_view(buffer.data(), static_cast<std::size_t>(copied)));
}

void Win32WindowSystem::for_each_child_process(WindowHandle window, const std::function<bool(std::uint32_t)>& visit) {
  ChildSearch search{&visit};
  EnumChildWindows(as_hwnd(window), visit_child, reinterpret_cast<LPARAM>(&search));
}

std::optional<std::uint32_t> Win32WindowSystem::last_input_tick() {
  LASTINPUTINFO info{};
  info.cbSize = sizeof info;
  if (!GetLastInputInfo(&info)) {
    return std::nullopt;
  }
  return info.dwTime;
}

std::uint32_t Win32WindowSystem::tick_count() { return GetTickCount(); }

}  // namespace pendulite
