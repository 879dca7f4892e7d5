#pragma once
// The foreground watcher's window system on Wayland compositors that publish their window list to a
// client: wlroots' foreign-toplevel list (sway and the other wlroots compositors that offer it) or KDE
// Plasma's window management (offered by KWin only to programs its desktop entries grant it). The
// active window with its title and app id; its process from Plasma's list, or from sway's IPC where
// $SWAYSOCK names one; the last input derived from the idle-notify protocol the compositor has
// (ext_idle_notifier_v1, else org_kde_kwin_idle). Everything is read from the state that the capture
// thread's loop keeps, so the reads never talk to the compositor themselves.
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "linux/derived_last_input.hpp"
#include "linux/window_origins.hpp"
#include "platform/window_system.hpp"

namespace pendulite {

struct WaylandWindowSystemOptions {
  // The Wayland display (a name in $XDG_RUNTIME_DIR or an absolute path); empty: $WAYLAND_DISPLAY.
  std::string display;
  // sway's IPC socket; empty: $SWAYSOCK. Without one, window processes are unknown.
  std::string sway_socket;
  // The D-Bus address on which logind's signals arrive; empty: the system bus.
  std::string logind_bus_address;
};

// How long without input the compositor is asked to report idleness after: the bound of the error of
// the derived last input while the user is active (see DerivedLastInput).
inline constexpr std::uint32_t kWaylandIdleReportMs = 1000;

class WaylandWindowSystem final : public WindowSystem, public WindowOrigins {
public:
  explicit WaylandWindowSystem(WaylandWindowSystemOptions options = {});
  ~WaylandWindowSystem() override;
  WaylandWindowSystem(const WaylandWindowSystem&) = delete;
  WaylandWindowSystem& operator=(const WaylandWindowSystem&) = delete;

  void run_events(CaptureEventSink& sink, std::stop_token stop) override;
  [[nodiscard]] bool post_sample_request() override;
  [[nodiscard]] std::optional<WindowHandle> foreground_window() override;
  [[nodiscard]] std::uint32_t window_process_id(WindowHandle window) override;
  [[nodiscard]] std::string window_title(WindowHandle window) override;
  // Wayland windows have no child windows of other processes.
  void for_each_child_process(WindowHandle window, const std::function<bool(std::uint32_t)>& visit) override;
  [[nodiscard]] std::optional<std::uint32_t> last_input_tick() override;
  [[nodiscard]] std::uint32_t tick_count() override;
  // The app id stands for the class, and for the instance where the list has none; Wayland clients are
  // always of this machine.
  [[nodiscard]] std::optional<WindowOrigin> window_origin(WindowHandle window) override;

  // What the loop keeps of one toplevel.
  struct Toplevel {
    std::string title;
    std::string app_id;
    std::string instance;  // Plasma's resource name (an X11 window's instance); empty elsewhere
    bool activated = false;
    std::uint32_t pid = 0;  // 0 until the list or sway has named it
  };

  class Loop;

private:
  friend class Loop;

  WaylandWindowSystemOptions options_;
  std::mutex mutex_;
  std::map<WindowHandle, Toplevel> toplevels_;
  std::optional<WindowHandle> active_;
  DerivedLastInput last_input_{kWaylandIdleReportMs};
  std::atomic<int> wake_fd_{-1};
  std::atomic<bool> loop_running_{false};
};

}  // namespace pendulite
