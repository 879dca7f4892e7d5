#include "linux/gnome_window_system.hpp"

#include <glib-unix.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <ctime>
#include <utility>

#include "linux/logind_watch.hpp"
#include "text/utf8.hpp"

namespace pendulite {

namespace {

constexpr int kCallTimeoutMs = 2000;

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

std::string text_of(GVariantDict* dict, const char* key) {
  const char* value = nullptr;
  if (!g_variant_dict_lookup(dict, key, "&s", &value) || value == nullptr) return {};
  return to_valid_utf8(value);
}

struct LoopState {
  GnomeWindowSystem& owner;
  CaptureEventSink& sink;
  GMainLoop* loop;
  std::stop_token stop;
};

void on_focus_changed(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
                      gpointer data) {
  auto& state = *static_cast<LoopState*>(data);
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(a{sv})"))) return;
  GVariant* description = g_variant_get_child_value(parameters, 0);
  state.owner.focus_described(description);
  g_variant_unref(description);
  state.sink.foreground_changed();
}

// The shell went away (a restart, a logout): nothing is known until it is back and says.
void on_shell_vanished(GDBusConnection*, const char*, gpointer data) {
  auto& state = *static_cast<LoopState*>(data);
  state.owner.focus_described(nullptr);
  state.sink.foreground_changed();
}

void on_shell_appeared(GDBusConnection* bus, const char*, const char*, gpointer data) {
  auto& state = *static_cast<LoopState*>(data);
  GVariant* reply = g_dbus_connection_call_sync(bus, kGnomeShellName, kPenduliteShellPath, kPenduliteShellInterface,
                                                "FocusedWindow", nullptr, G_VARIANT_TYPE("(a{sv})"),
                                                G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, nullptr);
  if (reply == nullptr) return;
  GVariant* description = g_variant_get_child_value(reply, 0);
  state.owner.focus_described(description);
  g_variant_unref(description);
  g_variant_unref(reply);
  state.sink.foreground_changed();
}

gboolean on_wake(gint fd, GIOCondition, gpointer data) {
  auto& state = *static_cast<LoopState*>(data);
  std::uint64_t count = 0;
  const bool woken = read(fd, &count, sizeof count) == static_cast<ssize_t>(sizeof count) && count > 0;
  if (state.stop.stop_requested()) {
    g_main_loop_quit(state.loop);
    return G_SOURCE_REMOVE;
  }
  if (woken) state.sink.sample_requested();
  return G_SOURCE_CONTINUE;
}

}  // namespace

GDBusConnection* open_session_bus(const std::string& address) {
  if (address.empty()) return g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  return g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
}

std::optional<ShellWindow> shell_window_from(GVariant* description) {
  if (description == nullptr || !g_variant_is_of_type(description, G_VARIANT_TYPE("a{sv}"))) return std::nullopt;
  GVariantDict dict;
  g_variant_dict_init(&dict, description);
  guint64 id = 0;
  std::optional<ShellWindow> out;
  if (g_variant_dict_lookup(&dict, "id", "t", &id) && id != 0) {
    ShellWindow window;
    window.id = id;
    window.title = text_of(&dict, "title");
    window.wm_class = text_of(&dict, "wm_class");
    window.wm_class_instance = text_of(&dict, "wm_class_instance");
    guint32 pid = 0;
    if (g_variant_dict_lookup(&dict, "pid", "u", &pid)) window.pid = pid;
    window.desktop_id = text_of(&dict, "desktop_id");
    out = std::move(window);
  }
  g_variant_dict_clear(&dict);
  return out;
}

GnomeWindowSystem::GnomeWindowSystem(GnomeWindowSystemOptions options) : options_(std::move(options)) {}

GnomeWindowSystem::~GnomeWindowSystem() {
  int fd = wake_fd_.exchange(-1);
  if (fd >= 0) close(fd);
  if (bus_ != nullptr) g_object_unref(bus_);
}

GDBusConnection* GnomeWindowSystem::bus() {
  std::lock_guard lock(mutex_);
  if (bus_ == nullptr || g_dbus_connection_is_closed(bus_)) {
    if (bus_ != nullptr) g_object_unref(bus_);
    bus_ = open_session_bus(options_.bus_address);
  }
  return bus_;
}

void GnomeWindowSystem::focus_described(GVariant* description) {
  std::lock_guard lock(mutex_);
  focused_ = shell_window_from(description);
}

void GnomeWindowSystem::run_events(CaptureEventSink& sink, std::stop_token stop) {
  int wake_fd = wake_fd_.load();
  if (wake_fd < 0) {
    wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd < 0) return;
    wake_fd_.store(wake_fd);
  }
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  // A connection of the loop's own, so that its signals arrive in this context.
  GDBusConnection* events = open_session_bus(options_.bus_address);
  if (events == nullptr) {
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    return;
  }
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  LoopState state{.owner = *this, .sink = sink, .loop = loop, .stop = stop};
  const guint subscription = g_dbus_connection_signal_subscribe(
      events, kGnomeShellName, kPenduliteShellInterface, "FocusChanged", kPenduliteShellPath, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, on_focus_changed, &state, nullptr);
  const guint watch = g_bus_watch_name_on_connection(events, kGnomeShellName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                     on_shell_appeared, on_shell_vanished, &state, nullptr);
  GSource* wake_source = g_unix_fd_source_new(wake_fd, G_IO_IN);
  g_source_set_callback(wake_source, reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(on_wake)), &state,
                        nullptr);
  g_source_attach(wake_source, context);
  {
    std::stop_callback on_stop(stop, [wake_fd] { static_cast<void>(wake(wake_fd)); });
    LogindWatch logind(options_.logind_bus_address, sink);
    loop_running_.store(true);
    if (!stop.stop_requested()) g_main_loop_run(loop);
    loop_running_.store(false);
    std::lock_guard lock(mutex_);
    focused_.reset();
  }
  g_source_destroy(wake_source);
  g_source_unref(wake_source);
  g_bus_unwatch_name(watch);
  g_dbus_connection_signal_unsubscribe(events, subscription);
  g_object_unref(events);
  g_main_loop_unref(loop);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
}

bool GnomeWindowSystem::post_sample_request() {
  int fd = wake_fd_.load();
  if (!loop_running_.load() || fd < 0) return false;
  return wake(fd);
}

std::optional<WindowHandle> GnomeWindowSystem::foreground_window() {
  std::lock_guard lock(mutex_);
  if (!focused_) return std::nullopt;
  return focused_->id;
}

std::uint32_t GnomeWindowSystem::window_process_id(WindowHandle window) {
  std::lock_guard lock(mutex_);
  return focused_ && focused_->id == window ? focused_->pid : 0;
}

std::string GnomeWindowSystem::window_title(WindowHandle window) {
  std::lock_guard lock(mutex_);
  return focused_ && focused_->id == window ? focused_->title : std::string();
}

void GnomeWindowSystem::for_each_child_process(WindowHandle, const std::function<bool(std::uint32_t)>&) {}

std::optional<std::uint32_t> GnomeWindowSystem::last_input_tick() {
  GDBusConnection* connection = bus();
  if (connection == nullptr) return std::nullopt;
  // Exact, from the compositor itself: milliseconds since the last input.
  GVariant* reply = g_dbus_connection_call_sync(
      connection, "org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core", "org.gnome.Mutter.IdleMonitor",
      "GetIdletime", nullptr, G_VARIANT_TYPE("(t)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, nullptr);
  if (reply == nullptr) return std::nullopt;
  guint64 idle_ms = 0;
  g_variant_get(reply, "(t)", &idle_ms);
  g_variant_unref(reply);
  return monotonic_tick() - static_cast<std::uint32_t>(idle_ms);
}

std::uint32_t GnomeWindowSystem::tick_count() { return monotonic_tick(); }

std::optional<WindowOrigin> GnomeWindowSystem::window_origin(WindowHandle window) {
  std::lock_guard lock(mutex_);
  if (!focused_ || focused_->id != window) return std::nullopt;
  std::string instance = focused_->wm_class_instance;
  if (!focused_->desktop_id.empty()) {
    instance = focused_->desktop_id;
    constexpr std::string_view kSuffix = ".desktop";
    if (instance.ends_with(kSuffix)) instance.resize(instance.size() - kSuffix.size());
  }
  return WindowOrigin{.window_class = {.instance = std::move(instance), .class_name = focused_->wm_class},
                      .client_machine = std::nullopt};
}

}  // namespace pendulite
