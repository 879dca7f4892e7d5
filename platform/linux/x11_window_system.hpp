#pragma once
// The foreground watcher's window system on X11: the active window of a live EWMH window manager (or the
// focused client window without one), _NET_WM_PID, _NET_WM_NAME then WM_NAME, XScreenSaver idle time, and on
// the capture thread a loop over its own X connection, a wake-up eventfd and logind's lock and sleep
// signals. Built on XCB so that a vanished window or a lost server is an error value, never an exit.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "linux/window_origins.hpp"
#include "platform/window_system.hpp"

namespace pendulite {

struct X11WindowSystemOptions {
  // The X display to connect to; empty: $DISPLAY.
  std::string display;
  // The D-Bus address on which logind's signals arrive; empty: the system bus.
  std::string logind_bus_address;
};

class X11WindowSystem final : public WindowSystem, public WindowOrigins {
public:
  explicit X11WindowSystem(X11WindowSystemOptions options = {});
  ~X11WindowSystem() override;
  X11WindowSystem(const X11WindowSystem&) = delete;
  X11WindowSystem& operator=(const X11WindowSystem&) = delete;

  void run_events(CaptureEventSink& sink, std::stop_token stop) override;
  [[nodiscard]] bool post_sample_request() override;
  [[nodiscard]] std::optional<WindowHandle> foreground_window() override;
  [[nodiscard]] std::uint32_t window_process_id(WindowHandle window) override;
  [[nodiscard]] std::string window_title(WindowHandle window) override;
  void for_each_child_process(WindowHandle window, const std::function<bool(std::uint32_t)>& visit) override;
  [[nodiscard]] std::optional<std::uint32_t> last_input_tick() override;
  [[nodiscard]] std::uint32_t tick_count() override;

  // Application identity names X11 applications by their class and machine.
  [[nodiscard]] std::optional<WindowOrigin> window_origin(WindowHandle window) override;

  // Inside a sample, finding the foreground also asks for everything the sample reads next (process id,
  // titles, class, machine, idle time), so that the sample costs two round trips to the server, not six.
  void begin_sample() override;
  void end_sample() override;

  class Connection;

private:
  struct Prefetch;
  // Asks for what a sample reads of `window`, replacing (and dropping) what an earlier sample left.
  void prefetch(const std::shared_ptr<Connection>& connection, std::uint32_t window);
  // The request for `slot` that this thread's sample already sent on `connection` about `window`, taken
  // so that its reply is read once; nothing when there is none.
  template <class Cookie>
  [[nodiscard]] std::optional<Cookie> take_prefetched(const std::shared_ptr<Connection>& connection,
                                                      std::optional<std::uint32_t> window,
                                                      std::optional<Cookie> Prefetch::*slot);

  // The connection used by the reads, shared by every sampling thread (XCB is thread-safe); reopened
  // when the server went away.
  [[nodiscard]] std::shared_ptr<Connection> queries();

  X11WindowSystemOptions options_;
  std::mutex queries_mutex_;
  std::shared_ptr<Connection> queries_;
  std::chrono::steady_clock::time_point no_reconnect_before_{};
  std::atomic<int> wake_fd_{-1};
  std::atomic<bool> loop_running_{false};
  std::mutex prefetch_mutex_;
  std::unique_ptr<Prefetch> prefetch_;
  // The window manager's support window last seen: it seldom changes, so its self-check is asked for in
  // the foreground's own round trip.
  std::atomic<std::uint32_t> known_support_{0};
};

}  // namespace pendulite
