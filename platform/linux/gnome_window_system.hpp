#pragma once
// The foreground watcher's window system on GNOME Shell under Wayland, where the shell keeps its windows
// to itself: the agent's GNOME Shell extension exports the focused window (its id, title, WM_CLASS or
// app id, process, desktop id) and a signal on each change over the session bus, and Mutter's idle
// monitor gives the exact time since the last input. Signals are taken only from the owner of
// org.gnome.Shell.
#include <gio/gio.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "linux/window_origins.hpp"
#include "platform/window_system.hpp"

namespace pendulite {

struct GnomeWindowSystemOptions {
  // The session bus address; empty: the session bus.
  std::string bus_address;
  // The D-Bus address on which logind's signals arrive; empty: the system bus.
  std::string logind_bus_address;
};

// The extension's bus object, for the start-up choice and the shortcuts too.
inline constexpr const char* kGnomeShellName = "org.gnome.Shell";
inline constexpr const char* kPenduliteShellPath = "/com/brightmaplelabs/Pendulite/Shell";
inline constexpr const char* kPenduliteShellInterface = "com.brightmaplelabs.Pendulite.Shell";
inline constexpr const char* kPenduliteExtensionUuid = "pendulite@brightmaplelabs.com";

// The window the extension describes.
struct ShellWindow {
  WindowHandle id = 0;
  std::string title;
  std::string wm_class;
  std::string wm_class_instance;
  std::uint32_t pid = 0;
  std::string desktop_id;
};

// The extension's description (an a{sv}) read into a window; nothing for "no window" or a value that is
// not one.
[[nodiscard]] std::optional<ShellWindow> shell_window_from(GVariant* description);

class GnomeWindowSystem final : public WindowSystem, public WindowOrigins {
public:
  explicit GnomeWindowSystem(GnomeWindowSystemOptions options = {});
  ~GnomeWindowSystem() override;
  GnomeWindowSystem(const GnomeWindowSystem&) = delete;
  GnomeWindowSystem& operator=(const GnomeWindowSystem&) = delete;

  void run_events(CaptureEventSink& sink, std::stop_token stop) override;
  [[nodiscard]] bool post_sample_request() override;
  [[nodiscard]] std::optional<WindowHandle> foreground_window() override;
  [[nodiscard]] std::uint32_t window_process_id(WindowHandle window) override;
  [[nodiscard]] std::string window_title(WindowHandle window) override;
  void for_each_child_process(WindowHandle window, const std::function<bool(std::uint32_t)>& visit) override;
  [[nodiscard]] std::optional<std::uint32_t> last_input_tick() override;
  [[nodiscard]] std::uint32_t tick_count() override;
  // The shell's desktop id (without ".desktop") stands for the instance when it knows the window's
  // application, WM_CLASS (a Wayland window's app id) for the class.
  [[nodiscard]] std::optional<WindowOrigin> window_origin(WindowHandle window) override;

  // For the loop's callbacks.
  void focus_described(GVariant* description);

private:
  [[nodiscard]] GDBusConnection* bus();

  GnomeWindowSystemOptions options_;
  std::mutex mutex_;
  GDBusConnection* bus_ = nullptr;
  std::optional<ShellWindow> focused_;
  std::atomic<int> wake_fd_{-1};
  std::atomic<bool> loop_running_{false};
};

// A connection to the session bus (or `address`); null when there is none.
[[nodiscard]] GDBusConnection* open_session_bus(const std::string& address);

}  // namespace pendulite
