#pragma once
// The agent's event loop on Win32: a hidden top-level window on the loop's thread carries posted work,
// the word of a second start, and the messages of the tray and the shortcuts, which ask for them here.
// No <windows.h> here: the handle and message values travel as the integers they are.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "platform/event_loop.hpp"

namespace pendulite {

class Win32EventLoop final : public EventLoop {
public:
  // A window procedure's parameters and result (WPARAM, LPARAM, LRESULT).
  using MessageHandler = std::function<std::intptr_t(std::uintptr_t wparam, std::intptr_t lparam)>;

  // Makes the loop's window on the calling thread, which is then the only one that may run() the loop.
  // `instance_name` names the single-instance guard; the application id unless a test picks its own.
  explicit Win32EventLoop(std::wstring instance_name = L"com.brightmaplelabs.pendulite");
  ~Win32EventLoop() override;
  Win32EventLoop(const Win32EventLoop&) = delete;
  Win32EventLoop& operator=(const Win32EventLoop&) = delete;

  bool claim_single_instance(std::function<void()> on_second_start) override;
  int run() override;
  void exit(int code) override;
  void post(std::function<void()> work) override;

  // The loop's window (an HWND), for the tray's notifications and the shortcuts' hot keys.
  [[nodiscard]] void* window() const { return window_; }
  // A message number of the WM_APP range that nothing else of this loop uses.
  [[nodiscard]] unsigned private_message();
  // Routes one message of the loop's window to a handler (an empty one removes it); loop thread only.
  void on_message(unsigned message, MessageHandler handler);

  // For the window procedure.
  std::intptr_t handle(void* window, unsigned message, std::uintptr_t wparam, std::intptr_t lparam);

private:
  void run_posted();
  void wake();

  std::wstring instance_key_;  // the instance name and the user's SID
  void* window_ = nullptr;
  unsigned long thread_id_ = 0;
  void* wake_event_ = nullptr;  // set when a wake-up message could not be posted
  void* instance_mutex_ = nullptr;
  unsigned short instance_atom_ = 0;  // ATOM of instance_key_, the window's instance property
  unsigned wake_message_;
  unsigned second_start_message_;
  unsigned next_private_message_;
  std::function<void()> on_second_start_;
  std::map<unsigned, MessageHandler> handlers_;
  bool quitting_ = false;
  int exit_code_ = 0;

  std::mutex queue_mutex_;
  std::deque<std::function<void()>> queue_;  // under queue_mutex_
  bool wake_pending_ = false;                // under queue_mutex_
};

}  // namespace pendulite
