#include "linux/wayland_window_system.hpp"

#include <glib-unix.h>
#include <glib.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

#include "ext-idle-notify-v1-client-protocol.h"
#include "idle-client-protocol.h"
#include "linux/logind_watch.hpp"
#include "linux/sway_ipc.hpp"
#include "plasma-window-management-client-protocol.h"
#include "text/utf8.hpp"
#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

namespace pendulite {

namespace {

std::uint32_t monotonic_tick() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  auto ms = static_cast<std::uint64_t>(now.tv_sec) * 1000U + static_cast<std::uint64_t>(now.tv_nsec) / 1'000'000U;
  return static_cast<std::uint32_t>(ms);
}

bool wake(int fd) {
  std::uint64_t one = 1;
  return write(fd, &one, sizeof one) == static_cast<ssize_t>(sizeof one);
}

GSource* attach_fd(GMainContext* context, int fd, GIOCondition condition, GUnixFDSourceFunc callback, void* data) {
  GSource* source = g_unix_fd_source_new(fd, condition);
  g_source_set_callback(source, reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(callback)), data, nullptr);
  g_source_attach(source, context);
  return source;
}

}  // namespace

// The capture thread's side: the Wayland objects, which only this thread touches, and the state they
// write into the window system under its lock.
class WaylandWindowSystem::Loop {
public:
  Loop(WaylandWindowSystem& owner, CaptureEventSink& sink, std::stop_token stop)
      : owner_(owner), sink_(sink), stop_(std::move(stop)) {}

  ~Loop() {
    for (auto& [proxy, pending] : pending_) zwlr_foreign_toplevel_handle_v1_destroy(proxy);
    if (manager_ != nullptr) zwlr_foreign_toplevel_manager_v1_destroy(manager_);
    for (auto& [proxy, handle] : plasma_windows_) org_kde_plasma_window_destroy(proxy);
    if (plasma_ != nullptr) org_kde_plasma_window_management_destroy(plasma_);
    if (ext_notification_ != nullptr) ext_idle_notification_v1_destroy(ext_notification_);
    if (ext_notifier_ != nullptr) ext_idle_notifier_v1_destroy(ext_notifier_);
    if (kde_timeout_ != nullptr) org_kde_kwin_idle_timeout_release(kde_timeout_);
    if (kde_idle_ != nullptr) org_kde_kwin_idle_destroy(kde_idle_);
    if (seat_ != nullptr) wl_seat_destroy(seat_);
    if (registry_ != nullptr) wl_registry_destroy(registry_);
    if (display_ != nullptr) wl_display_disconnect(display_);
    std::lock_guard lock(owner_.mutex_);
    owner_.toplevels_.clear();
    owner_.active_.reset();
    owner_.last_input_.stopped();
  }
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  // Connects and binds what is needed; false when the display cannot be reached or lacks the toplevel list.
  bool set_up() {
    const std::string& name = owner_.options_.display;
    display_ = wl_display_connect(name.empty() ? nullptr : name.c_str());
    if (display_ == nullptr) return false;
    registry_ = wl_display_get_registry(display_);
    wl_registry_add_listener(registry_, &kRegistryListener, this);
    if (wl_display_roundtrip(display_) < 0 || (manager_ == nullptr && plasma_ == nullptr)) return false;
    if (seat_ != nullptr) {
      if (ext_notifier_ != nullptr) {
        ext_notification_ = ext_idle_notifier_v1_get_idle_notification(ext_notifier_, kWaylandIdleReportMs, seat_);
        ext_idle_notification_v1_add_listener(ext_notification_, &kExtIdleListener, this);
      } else if (kde_idle_ != nullptr) {
        kde_timeout_ = org_kde_kwin_idle_get_idle_timeout(kde_idle_, seat_, kWaylandIdleReportMs);
        org_kde_kwin_idle_timeout_add_listener(kde_timeout_, &kKdeIdleListener, this);
      }
    }
    if (ext_notification_ != nullptr || kde_timeout_ != nullptr) {
      std::lock_guard lock(owner_.mutex_);
      owner_.last_input_.started();
    }
    // The toplevels that exist already arrive now.
    if (wl_display_roundtrip(display_) < 0) return false;
    return true;
  }

  [[nodiscard]] int fd() const { return wl_display_get_fd(display_); }

  // Reads and handles what the compositor sent; false once the connection is gone.
  bool dispatch(bool readable) {
    if (readable && wl_display_dispatch(display_) < 0) return false;
    if (wl_display_dispatch_pending(display_) < 0) return false;
    if (wl_display_flush(display_) < 0 && errno != EAGAIN) return false;
    // Plasma's list has no batches: the active window is decided once all that arrived is handled.
    if (plasma_changed_) {
      plasma_changed_ = false;
      std::lock_guard lock(owner_.mutex_);
      choose_active();
    }
    report();
    return true;
  }

  // Tells the sink what changed, outside the window system's lock: a sample reads through it.
  void report() {
    if (foreground_moved_) {
      foreground_moved_ = false;
      sink_.foreground_changed();
    }
  }

  GMainLoop* main_loop = nullptr;
  const std::stop_token& stop() const { return stop_; }
  CaptureEventSink& sink() { return sink_; }

private:
  struct Pending {
    WindowHandle handle = 0;
    std::optional<std::string> title;
    std::optional<std::string> app_id;
    std::optional<bool> activated;
  };

  static void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                        std::uint32_t version) {
    auto& self = *static_cast<Loop*>(data);
    const std::string_view which = interface;
    if (which == zwlr_foreign_toplevel_manager_v1_interface.name && self.manager_ == nullptr) {
      self.manager_ = static_cast<zwlr_foreign_toplevel_manager_v1*>(
          wl_registry_bind(registry, name, &zwlr_foreign_toplevel_manager_v1_interface, std::min(version, 3U)));
      zwlr_foreign_toplevel_manager_v1_add_listener(self.manager_, &kManagerListener, data);
    } else if (which == org_kde_plasma_window_management_interface.name && self.plasma_ == nullptr) {
      self.plasma_version_ = std::min(version, 16U);
      self.plasma_ = static_cast<org_kde_plasma_window_management*>(
          wl_registry_bind(registry, name, &org_kde_plasma_window_management_interface, self.plasma_version_));
      org_kde_plasma_window_management_add_listener(self.plasma_, &kPlasmaListener, data);
    } else if (which == wl_seat_interface.name && self.seat_ == nullptr) {
      // The first seat: a desktop with more than one is beyond what one user's agent watches.
      self.seat_ = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    } else if (which == ext_idle_notifier_v1_interface.name && self.ext_notifier_ == nullptr) {
      self.ext_notifier_ =
          static_cast<ext_idle_notifier_v1*>(wl_registry_bind(registry, name, &ext_idle_notifier_v1_interface, 1));
    } else if (which == org_kde_kwin_idle_interface.name && self.kde_idle_ == nullptr) {
      self.kde_idle_ =
          static_cast<org_kde_kwin_idle*>(wl_registry_bind(registry, name, &org_kde_kwin_idle_interface, 1));
    }
  }
  static void on_global_remove(void*, wl_registry*, std::uint32_t) {}

  static void on_toplevel(void* data, zwlr_foreign_toplevel_manager_v1*, zwlr_foreign_toplevel_handle_v1* toplevel) {
    auto& self = *static_cast<Loop*>(data);
    Pending fresh;
    fresh.handle = ++self.last_handle_;
    self.pending_[toplevel] = std::move(fresh);
    zwlr_foreign_toplevel_handle_v1_add_listener(toplevel, &kToplevelListener, data);
  }
  static void on_finished(void* data, zwlr_foreign_toplevel_manager_v1*) {
    auto& self = *static_cast<Loop*>(data);
    zwlr_foreign_toplevel_manager_v1_destroy(self.manager_);
    self.manager_ = nullptr;
    if (self.main_loop != nullptr) g_main_loop_quit(self.main_loop);
  }

  static void on_title(void* data, zwlr_foreign_toplevel_handle_v1* toplevel, const char* title) {
    auto& self = *static_cast<Loop*>(data);
    self.pending_[toplevel].title = to_valid_utf8(title != nullptr ? title : "");
  }
  static void on_app_id(void* data, zwlr_foreign_toplevel_handle_v1* toplevel, const char* app_id) {
    auto& self = *static_cast<Loop*>(data);
    self.pending_[toplevel].app_id = to_valid_utf8(app_id != nullptr ? app_id : "");
  }
  static void on_output(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
  static void on_state(void* data, zwlr_foreign_toplevel_handle_v1* toplevel, wl_array* states) {
    auto& self = *static_cast<Loop*>(data);
    bool activated = false;
    const auto* values = static_cast<const std::uint32_t*>(states->data);
    for (std::size_t i = 0; i < states->size / sizeof(std::uint32_t); ++i) {
      activated |= values[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED;
    }
    self.pending_[toplevel].activated = activated;
  }
  // The old window's "deactivated" and the new one's "activated" come in either order: the active window is
  // decided once each batch is complete.
  static void on_done(void* data, zwlr_foreign_toplevel_handle_v1* toplevel) {
    auto& self = *static_cast<Loop*>(data);
    Pending& pending = self.pending_[toplevel];
    std::lock_guard lock(self.owner_.mutex_);
    Toplevel& current = self.owner_.toplevels_[pending.handle];
    if (pending.title) current.title = std::move(*std::exchange(pending.title, std::nullopt));
    if (pending.app_id && *pending.app_id != current.app_id) {
      current.app_id = std::move(*std::exchange(pending.app_id, std::nullopt));
      current.pid = 0;
    }
    if (pending.activated) current.activated = *std::exchange(pending.activated, std::nullopt);
    self.choose_active();
  }
  static void on_closed(void* data, zwlr_foreign_toplevel_handle_v1* toplevel) {
    auto& self = *static_cast<Loop*>(data);
    auto found = self.pending_.find(toplevel);
    if (found != self.pending_.end()) {
      std::lock_guard lock(self.owner_.mutex_);
      self.owner_.toplevels_.erase(found->second.handle);
      self.choose_active();
      self.pending_.erase(found);
    }
    zwlr_foreign_toplevel_handle_v1_destroy(toplevel);
  }
  static void on_parent(void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {}

  // Under the owner's lock. The active window kept while it stays activated (a desktop with several seats
  // may activate more than one); a change of it, or of its title, is a foreground change.
  void choose_active() {
    auto& toplevels = owner_.toplevels_;
    std::optional<WindowHandle> active;
    if (owner_.active_) {
      auto kept = toplevels.find(*owner_.active_);
      if (kept != toplevels.end() && kept->second.activated) active = owner_.active_;
    }
    if (!active) {
      for (const auto& [handle, toplevel] : toplevels) {
        if (toplevel.activated) {
          active = handle;
          break;
        }
      }
    }
    std::string title = active ? toplevels[*active].title : std::string();
    if (active != owner_.active_ || title != active_title_) foreground_moved_ = true;
    owner_.active_ = active;
    active_title_ = std::move(title);
  }

  // Plasma's window management: a window announced by id (and, since version 13, by uuid, which later
  // versions prefer), then its properties one event at a time.
  static void on_plasma_window(void* data, org_kde_plasma_window_management*, std::uint32_t id) {
    auto& self = *static_cast<Loop*>(data);
    if (self.plasma_version_ < 13) self.track(org_kde_plasma_window_management_get_window(self.plasma_, id));
  }
  static void on_plasma_window_uuid(void* data, org_kde_plasma_window_management*, std::uint32_t, const char* uuid) {
    auto& self = *static_cast<Loop*>(data);
    if (uuid != nullptr) self.track(org_kde_plasma_window_management_get_window_by_uuid(self.plasma_, uuid));
  }
  void track(org_kde_plasma_window* window) {
    if (window == nullptr) return;
    const WindowHandle handle = ++last_handle_;
    plasma_windows_[window] = handle;
    org_kde_plasma_window_add_listener(window, &kPlasmaWindowListener, this);
    std::lock_guard lock(owner_.mutex_);
    owner_.toplevels_[handle];
  }
  template <class Change>
  void change_plasma_window(org_kde_plasma_window* window, Change change) {
    auto found = plasma_windows_.find(window);
    if (found == plasma_windows_.end()) return;
    std::lock_guard lock(owner_.mutex_);
    change(owner_.toplevels_[found->second]);
    plasma_changed_ = true;
  }
  static void on_plasma_title(void* data, org_kde_plasma_window* window, const char* title) {
    static_cast<Loop*>(data)->change_plasma_window(
        window, [&](Toplevel& toplevel) { toplevel.title = to_valid_utf8(title != nullptr ? title : ""); });
  }
  static void on_plasma_app_id(void* data, org_kde_plasma_window* window, const char* app_id) {
    static_cast<Loop*>(data)->change_plasma_window(
        window, [&](Toplevel& toplevel) { toplevel.app_id = to_valid_utf8(app_id != nullptr ? app_id : ""); });
  }
  static void on_plasma_resource_name(void* data, org_kde_plasma_window* window, const char* name) {
    static_cast<Loop*>(data)->change_plasma_window(
        window, [&](Toplevel& toplevel) { toplevel.instance = to_valid_utf8(name != nullptr ? name : ""); });
  }
  static void on_plasma_state(void* data, org_kde_plasma_window* window, std::uint32_t flags) {
    static_cast<Loop*>(data)->change_plasma_window(window, [&](Toplevel& toplevel) {
      toplevel.activated = (flags & ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_ACTIVE) != 0;
    });
  }
  static void on_plasma_pid(void* data, org_kde_plasma_window* window, std::uint32_t pid) {
    static_cast<Loop*>(data)->change_plasma_window(window, [&](Toplevel& toplevel) { toplevel.pid = pid; });
  }
  static void on_plasma_unmapped(void* data, org_kde_plasma_window* window) {
    auto& self = *static_cast<Loop*>(data);
    auto found = self.plasma_windows_.find(window);
    if (found == self.plasma_windows_.end()) return;
    {
      std::lock_guard lock(self.owner_.mutex_);
      self.owner_.toplevels_.erase(found->second);
    }
    self.plasma_windows_.erase(found);
    self.plasma_changed_ = true;
    org_kde_plasma_window_destroy(window);
  }
  static void ignore_uint(void*, org_kde_plasma_window_management*, std::uint32_t) {}
  static void ignore_array(void*, org_kde_plasma_window_management*, wl_array*) {}
  static void ignore_text(void*, org_kde_plasma_window_management*, const char*) {}
  static void ignore_window_int(void*, org_kde_plasma_window*, std::int32_t) {}
  static void ignore_window_text(void*, org_kde_plasma_window*, const char*) {}
  static void ignore_window_two_texts(void*, org_kde_plasma_window*, const char*, const char*) {}
  static void ignore_window(void*, org_kde_plasma_window*) {}
  static void ignore_window_parent(void*, org_kde_plasma_window*, org_kde_plasma_window*) {}
  static void ignore_window_geometry(void*, org_kde_plasma_window*, std::int32_t, std::int32_t, std::uint32_t,
                                     std::uint32_t) {}

  static void on_idled(void* data) {
    auto& self = *static_cast<Loop*>(data);
    std::lock_guard lock(self.owner_.mutex_);
    self.owner_.last_input_.idled(monotonic_tick());
  }
  static void on_resumed(void* data) {
    auto& self = *static_cast<Loop*>(data);
    std::lock_guard lock(self.owner_.mutex_);
    self.owner_.last_input_.resumed();
  }
  static void on_ext_idled(void* data, ext_idle_notification_v1*) { on_idled(data); }
  static void on_ext_resumed(void* data, ext_idle_notification_v1*) { on_resumed(data); }
  static void on_kde_idle(void* data, org_kde_kwin_idle_timeout*) { on_idled(data); }
  static void on_kde_resumed(void* data, org_kde_kwin_idle_timeout*) { on_resumed(data); }

  static constexpr wl_registry_listener kRegistryListener{.global = on_global, .global_remove = on_global_remove};
  static constexpr zwlr_foreign_toplevel_manager_v1_listener kManagerListener{.toplevel = on_toplevel,
                                                                              .finished = on_finished};
  static constexpr zwlr_foreign_toplevel_handle_v1_listener kToplevelListener{.title = on_title,
                                                                              .app_id = on_app_id,
                                                                              .output_enter = on_output,
                                                                              .output_leave = on_output,
                                                                              .state = on_state,
                                                                              .done = on_done,
                                                                              .closed = on_closed,
                                                                              .parent = on_parent};
  static constexpr org_kde_plasma_window_management_listener kPlasmaListener{.show_desktop_changed = ignore_uint,
                                                                             .window = on_plasma_window,
                                                                             .stacking_order_changed = ignore_array,
                                                                             .stacking_order_uuid_changed = ignore_text,
                                                                             .window_with_uuid = on_plasma_window_uuid};
  static constexpr org_kde_plasma_window_listener kPlasmaWindowListener{
      .title_changed = on_plasma_title,
      .app_id_changed = on_plasma_app_id,
      .state_changed = on_plasma_state,
      .virtual_desktop_changed = ignore_window_int,
      .themed_icon_name_changed = ignore_window_text,
      .unmapped = on_plasma_unmapped,
      .initial_state = ignore_window,
      .parent_window = ignore_window_parent,
      .geometry = ignore_window_geometry,
      .icon_changed = ignore_window,
      .pid_changed = on_plasma_pid,
      .virtual_desktop_entered = ignore_window_text,
      .virtual_desktop_left = ignore_window_text,
      .application_menu = ignore_window_two_texts,
      .activity_entered = ignore_window_text,
      .activity_left = ignore_window_text,
      .resource_name_changed = on_plasma_resource_name};
  static constexpr ext_idle_notification_v1_listener kExtIdleListener{.idled = on_ext_idled, .resumed = on_ext_resumed};
  static constexpr org_kde_kwin_idle_timeout_listener kKdeIdleListener{.idle = on_kde_idle, .resumed = on_kde_resumed};

  WaylandWindowSystem& owner_;
  CaptureEventSink& sink_;
  std::stop_token stop_;
  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  zwlr_foreign_toplevel_manager_v1* manager_ = nullptr;
  wl_seat* seat_ = nullptr;
  ext_idle_notifier_v1* ext_notifier_ = nullptr;
  ext_idle_notification_v1* ext_notification_ = nullptr;
  org_kde_kwin_idle* kde_idle_ = nullptr;
  org_kde_kwin_idle_timeout* kde_timeout_ = nullptr;
  std::map<zwlr_foreign_toplevel_handle_v1*, Pending> pending_;
  org_kde_plasma_window_management* plasma_ = nullptr;
  std::uint32_t plasma_version_ = 0;
  std::map<org_kde_plasma_window*, WindowHandle> plasma_windows_;
  bool plasma_changed_ = false;
  WindowHandle last_handle_ = 0;
  std::string active_title_;
  bool foreground_moved_ = false;
};

namespace {

gboolean on_wayland_readable(gint, GIOCondition condition, gpointer data) {
  auto& loop = *static_cast<WaylandWindowSystem::Loop*>(data);
  if (!loop.dispatch((condition & G_IO_IN) != 0) || (condition & (G_IO_HUP | G_IO_ERR)) != 0) {
    g_main_loop_quit(loop.main_loop);
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

gboolean on_wake(gint fd, GIOCondition, gpointer data) {
  auto& loop = *static_cast<WaylandWindowSystem::Loop*>(data);
  std::uint64_t count = 0;
  const bool woken = read(fd, &count, sizeof count) == static_cast<ssize_t>(sizeof count) && count > 0;
  if (loop.stop().stop_requested()) {
    g_main_loop_quit(loop.main_loop);
    return G_SOURCE_REMOVE;
  }
  if (woken) loop.sink().sample_requested();
  return G_SOURCE_CONTINUE;
}

}  // namespace

WaylandWindowSystem::WaylandWindowSystem(WaylandWindowSystemOptions options) : options_(std::move(options)) {
  if (options_.sway_socket.empty()) {
    if (const char* socket = std::getenv("SWAYSOCK")) options_.sway_socket = socket;
  }
}

WaylandWindowSystem::~WaylandWindowSystem() {
  int fd = wake_fd_.exchange(-1);
  if (fd >= 0) close(fd);
}

void WaylandWindowSystem::run_events(CaptureEventSink& sink, std::stop_token stop) {
  Loop loop(*this, sink, stop);
  if (!loop.set_up()) return;
  int wake_fd = wake_fd_.load();
  if (wake_fd < 0) {
    wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd < 0) return;
    wake_fd_.store(wake_fd);
  }
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  GMainLoop* main_loop = g_main_loop_new(context, FALSE);
  loop.main_loop = main_loop;
  GSource* wayland_source = attach_fd(context, loop.fd(), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                      on_wayland_readable, &loop);
  GSource* wake_source = attach_fd(context, wake_fd, G_IO_IN, on_wake, &loop);
  {
    std::stop_callback on_stop(stop, [wake_fd] { static_cast<void>(wake(wake_fd)); });
    LogindWatch logind(options_.logind_bus_address, sink);
    loop_running_.store(true);
    // The windows that were there at the start are reported like any later change.
    if (on_wayland_readable(0, G_IO_OUT, &loop) != G_SOURCE_REMOVE) g_main_loop_run(main_loop);
    loop_running_.store(false);
  }
  loop.main_loop = nullptr;
  g_source_destroy(wayland_source);
  g_source_unref(wayland_source);
  g_source_destroy(wake_source);
  g_source_unref(wake_source);
  g_main_loop_unref(main_loop);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
}

bool WaylandWindowSystem::post_sample_request() {
  int fd = wake_fd_.load();
  if (!loop_running_.load() || fd < 0) return false;
  return wake(fd);
}

std::optional<WindowHandle> WaylandWindowSystem::foreground_window() {
  std::lock_guard lock(mutex_);
  return active_;
}

std::uint32_t WaylandWindowSystem::window_process_id(WindowHandle window) {
  std::string app_id;
  std::string title;
  {
    std::lock_guard lock(mutex_);
    auto found = toplevels_.find(window);
    if (found == toplevels_.end()) return 0;
    if (found->second.pid != 0) return found->second.pid;
    app_id = found->second.app_id;
    title = found->second.title;
  }
  // Asked once per window: its process does not change.
  auto pid = sway_window_pid(options_.sway_socket, app_id, title);
  if (!pid) return 0;
  std::lock_guard lock(mutex_);
  auto found = toplevels_.find(window);
  if (found != toplevels_.end() && found->second.app_id == app_id) found->second.pid = *pid;
  return *pid;
}

std::string WaylandWindowSystem::window_title(WindowHandle window) {
  std::lock_guard lock(mutex_);
  auto found = toplevels_.find(window);
  return found != toplevels_.end() ? found->second.title : std::string();
}

void WaylandWindowSystem::for_each_child_process(WindowHandle, const std::function<bool(std::uint32_t)>&) {}

std::optional<std::uint32_t> WaylandWindowSystem::last_input_tick() {
  std::lock_guard lock(mutex_);
  return last_input_.last_input(monotonic_tick());
}

std::uint32_t WaylandWindowSystem::tick_count() { return monotonic_tick(); }

std::optional<WindowOrigin> WaylandWindowSystem::window_origin(WindowHandle window) {
  std::lock_guard lock(mutex_);
  auto found = toplevels_.find(window);
  if (found == toplevels_.end()) return std::nullopt;
  const Toplevel& toplevel = found->second;
  return WindowOrigin{.window_class = {.instance = toplevel.instance.empty() ? toplevel.app_id : toplevel.instance,
                                       .class_name = toplevel.app_id},
                      .client_machine = std::nullopt};
}

}  // namespace pendulite
