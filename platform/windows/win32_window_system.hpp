#pragma once
// The foreground watcher's window system on Win32: a hidden top-level window on the capture thread that
// receives session and power notifications and sampling requests, a WinEvent hook for foreground changes,
// and the window, process and input reads of one sample.
#include <atomic>

#include "platform/window_system.hpp"

namespace pendulite {

class Win32WindowSystem final : public WindowSystem {
public:
  void run_events(CaptureEventSink& sink, std::stop_token stop) override;
  [[nodiscard]] bool post_sample_request() override;
  [[nodiscard]] std::optional<WindowHandle> foreground_window() override;
  [[nodiscard]] std::uint32_t window_process_id(WindowHandle window) override;
  [[nodiscard]] std::string window_title(WindowHandle window) override;
  void for_each_child_process(WindowHandle window, const std::function<bool(std::uint32_t)>& visit) override;
  [[nodiscard]] std::optional<std::uint32_t> last_input_tick() override;
  [[nodiscard]] std::uint32_t tick_count() override;

private:
  // The capture window, published once the capture thread created it; other threads post requests to it.
  std::atomic<void*> capture_window_{nullptr};
};

}  // namespace pendulite
