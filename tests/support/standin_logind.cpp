/*
 * Plays the login manager on a private D-Bus bus for tests: it asks for the org.freedesktop.login1
 * name, answers GetSessionByPID, reads of the LockedHint property and sleep-delay Inhibit calls,
 * and emits session, property and sleep signals when a test asks. All D-Bus dispatch runs on its
 * own thread with its own GLib main context; the constructor blocks until that thread's loop runs,
 * and the destructor quits the loop and joins it. Inhibit hands out the write end of a pipe and
 * keeps the read end, so delay_held can tell whether the caller still holds its lock.
 */
#include "support/standin_logind.hpp"

#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>

namespace pendulite::test {

StandinLogind::StandinLogind(const std::string& bus_address, bool locked_hint)
    : locked_hint_(locked_hint), thread_([this, bus_address] { run(bus_address); }) {
  std::unique_lock lock(mutex_);
  // Blocks until the idle callback in run reports the loop running; by then loop_ and bus_ are set
  // for the other methods.
  ready_cv_.wait(lock, [&] { return ready_; });
}

StandinLogind::~StandinLogind() {
  // Quits the loop from this thread; run then releases the connection, the node info and the
  // context before the join returns.
  g_main_loop_quit(loop_);
  thread_.join();
  // The read ends are closed only after the join, when on_call can no longer add to the list.
  for (int fd : delay_read_ends_) {
    close(fd);
  }
}

bool StandinLogind::delay_held() const {
  std::lock_guard lock(fds_mutex_);
  for (int fd : delay_read_ends_) {
    pollfd polled{fd, POLLIN, 0};
    // The write end lives only in the taker's hands: once every copy is closed, the read end hangs up.
    if (poll(&polled, 1, 0) == 0) {
      return true;
    }
  }
  return false;
}

void StandinLogind::set_locked_hint(bool locked) {
  // Stored before the signal, so a Get that follows the signal already reads the new value.
  locked_hint_ = locked;
  GVariantBuilder changed;
  g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&changed, "{sv}", "LockedHint", g_variant_new_boolean(locked ? TRUE : FALSE));
  emit(kSession, "org.freedesktop.DBus.Properties", "PropertiesChanged",
       g_variant_new("(sa{sv}as)", "org.freedesktop.login1.Session", &changed, nullptr));
}

void StandinLogind::session_signal(const char* name) {
  // Session signals such as Lock or Unlock carry no arguments.
  emit(kSession, "org.freedesktop.login1.Session", name, nullptr);
}

void StandinLogind::prepare_for_sleep(bool sleeping) {
  emit("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
       g_variant_new("(b)", sleeping ? TRUE : FALSE));
}

void StandinLogind::emit(const char* path, const char* interface, const char* name, GVariant* parameters) {
  g_dbus_connection_emit_signal(bus_, nullptr, path, interface, name, parameters, nullptr);
  // Flushes so the signal has left this connection before the call returns, letting a test wait
  // for its effect right after.
  g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
}

void StandinLogind::on_call(GDBusConnection*, const char*, const char*, const char* interface, const char* method,
                            GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<StandinLogind*>(data);
  if (std::strcmp(interface, "org.freedesktop.DBus.Properties") == 0 && std::strcmp(method, "Get") == 0) {
    const char* property = nullptr;
    // &s borrows strings from parameters without copying; the first argument, the interface name,
    // is skipped with nullptr.
    g_variant_get(parameters, "(&s&s)", nullptr, &property);
    if (std::strcmp(property, "LockedHint") == 0) {
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(v)", g_variant_new_boolean(self->locked_hint_.load() ? TRUE : FALSE)));
      return;
    }
  } else if (std::strcmp(method, "GetSessionByPID") == 0) {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", kSession));
    return;
  } else if (std::strcmp(method, "Inhibit") == 0) {
    const char* what = nullptr;
    const char* mode = nullptr;
    g_variant_get(parameters, "(&s&s&s&s)", &what, nullptr, nullptr, &mode);
    int pipe_fds[2];
    // Only a sleep lock in delay mode is granted; any other what or mode, or a failed pipe2, falls
    // through to UnknownMethod.
    if (std::strcmp(what, "sleep") == 0 && std::strcmp(mode, "delay") == 0 && pipe2(pipe_fds, O_CLOEXEC) == 0) {
      GUnixFDList* fds = g_unix_fd_list_new();
      gint index = g_unix_fd_list_append(fds, pipe_fds[1], nullptr);
      // The fd list keeps its own duplicate of the write end, so this copy is closed at once;
      // after the reply, the caller's copy is the only one.
      close(pipe_fds[1]);
      {
        std::lock_guard lock(self->fds_mutex_);
        // Added under fds_mutex_ because delay_held reads the list from the test's thread.
        self->delay_read_ends_.push_back(pipe_fds[0]);
      }
      ++self->delay_locks_taken_;
      // The reply's h value is the index of the fd in the attached list, not the fd number.
      g_dbus_method_invocation_return_value_with_unix_fd_list(invocation, g_variant_new("(h)", index), fds);
      // The reply call does not take this reference, so it is dropped here.
      g_object_unref(fds);
      return;
    }
  }
  g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
}

void StandinLogind::run(const std::string& address) {
  context_ = g_main_context_new();
  // Pushing the context as this thread's default makes the connection created below dispatch its
  // calls on this thread's loop.
  g_main_context_push_thread_default(context_);
  loop_ = g_main_loop_new(context_, FALSE);
  // These flags make GDBus authenticate and register with the bus, as a client must before it can
  // own a name.
  bus_ = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  GDBusNodeInfo* node = nullptr;
  // Without a bus no object is registered, but the loop still runs, so the constructor and
  // destructor still complete.
  if (bus_ != nullptr) {
    node = g_dbus_node_info_new_for_xml(
        "<node>"
        "<interface name='org.freedesktop.login1.Manager'>"
        "<method name='GetSessionByPID'><arg type='u' direction='in'/><arg type='o' direction='out'/></method>"
        "<method name='Inhibit'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='h' direction='out'/></method>"
        "</interface>"
        "<interface name='org.freedesktop.DBus.Properties'>"
        "<method name='Get'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='v' direction='out'/></method>"
        "</interface>"
        "</node>",
        nullptr);
    // Static because the table must outlive the registrations that point to it.
    static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
    // interfaces[0] is the Manager interface and [1] Properties, by their order in the XML; only
    // the session path gets Properties.
    g_dbus_connection_register_object(bus_, "/org/freedesktop/login1", node->interfaces[0], &vtable, this, nullptr,
                                      nullptr);
    g_dbus_connection_register_object(bus_, kSession, node->interfaces[1], &vtable, this, nullptr, nullptr);
    // A synchronous call with a 5-second limit; without a reply owns_name_ keeps its default.
    GVariant* reply =
        g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "RequestName", g_variant_new("(su)", "org.freedesktop.login1", 4U),
                                    G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply != nullptr) {
      guint32 result = 0;
      g_variant_get(reply, "(u)", &result);
      owns_name_ = result == 1;
      g_variant_unref(reply);
    }
  }
  // Ready once the loop runs, so that a quit from the destructor cannot come before it.
  GSource* started = g_idle_source_new();
  g_source_set_callback(
      started,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<StandinLogind*>(data);
        std::lock_guard lock(self->mutex_);
        self->ready_ = true;
        self->ready_cv_.notify_all();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  // Attached to context_, so it fires on the loop's first iteration, after g_main_loop_run has
  // begun.
  g_source_attach(started, context_);
  g_source_unref(started);
  g_main_loop_run(loop_);
  // Cleanup waits until the loop has ended, when no callback can still use the connection or the
  // node info.
  if (bus_ != nullptr) g_object_unref(bus_);
  if (node != nullptr) g_dbus_node_info_unref(node);
  g_main_loop_unref(loop_);
  // Popped before the last reference is dropped, reversing the push at the start.
  g_main_context_pop_thread_default(context_);
  g_main_context_unref(context_);
}

}  // namespace pendulite::test
