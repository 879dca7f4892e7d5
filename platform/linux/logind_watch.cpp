/*
 * Turns logind's sleep and session-lock news on D-Bus into calls on the capture's event sink. The
 * constructor opens the bus, subscribes to PrepareForSleep and takes a sleep delay lock. It then
 * finds the session object, subscribes to its signals and property changes, and reads LockedHint
 * once. The static callbacks get `this` as user data and share locked_hint_, reported_locked_ and
 * sleep_delay_fd_ with report_lock, which passes each change to the sink once. The destructor
 * unsubscribes, lets go of the delay lock and drops the connection.
 */
#include "linux/logind_watch.hpp"

#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace pendulite {

namespace {

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kManagerPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";
constexpr const char* kSession = "org.freedesktop.login1.Session";
constexpr int kCallTimeoutMs = 5000;

}  // namespace

LogindWatch::LogindWatch(const std::string& bus_address, CaptureEventSink& sink) : sink_(sink) {
  GError* error = nullptr;
  if (bus_address.empty()) {
    bus_ = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  } else {
    bus_ = g_dbus_connection_new_for_address_sync(
        bus_address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
  }
  if (bus_ == nullptr) {
    // No logind to listen to: lock and sleep simply go unnoticed.
    g_clear_error(&error);
    return;
  }
  // Only logind itself may speak for it: the bus delivers these only when they come from the owner of
  // that name.
  sleep_subscription_ =
      g_dbus_connection_signal_subscribe(bus_, kLogind, kManager, "PrepareForSleep", kManagerPath, nullptr,
                                         G_DBUS_SIGNAL_FLAGS_NONE, &LogindWatch::on_sleep, this, nullptr);
  // Held while awake; on_sleep lets it go when sleep is announced and takes it again on waking.
  take_sleep_delay();
  auto session = session_path();
  // Without a session object only sleep is watched; the other two subscription ids stay 0, which
  // the destructor skips.
  if (!session) {
    return;
  }
  session_ = *session;
  lock_subscription_ =
      g_dbus_connection_signal_subscribe(bus_, kLogind, kSession, nullptr, session_.c_str(), nullptr,
                                         G_DBUS_SIGNAL_FLAGS_NONE, &LogindWatch::on_session, this, nullptr);
  // The last argument matches arg0, the interface whose properties changed, so only the session's
  // own property changes reach on_properties.
  properties_subscription_ = g_dbus_connection_signal_subscribe(
      bus_, kLogind, "org.freedesktop.DBus.Properties", "PropertiesChanged", session_.c_str(), kSession,
      G_DBUS_SIGNAL_FLAGS_NONE, &LogindWatch::on_properties, this, nullptr);
  // Read after subscribing, so that a change in between is not lost; a session locked before the agent
  // started is not captured.
  if (auto hint = read_locked_hint()) {
    locked_hint_ = hint;
    if (*hint) {
      report_lock(true);
    }
  }
}

LogindWatch::~LogindWatch() {
  if (bus_ == nullptr) {
    return;
  }
  for (guint subscription : {sleep_subscription_, lock_subscription_, properties_subscription_}) {
    if (subscription != 0) {
      g_dbus_connection_signal_unsubscribe(bus_, subscription);
    }
  }
  release_sleep_delay();
  g_object_unref(bus_);
}

// The object of the session this agent runs in: by our process id, else by $XDG_SESSION_ID, else the
// user's graphical session (an agent started by the user's service manager sits in no session).
std::optional<std::string> LogindWatch::session_path() const {
  // Each step runs only when the one before gave no object path; a failed call yields nothing
  // rather than an error.
  if (auto path = call_for_path(kManagerPath, kManager, "GetSessionByPID",
                                g_variant_new("(u)", static_cast<guint32>(getpid())))) {
    return path;
  }
  const char* id = std::getenv("XDG_SESSION_ID");
  // A "s" variant must hold valid UTF-8, so an id that is not is skipped instead of passed on.
  if (id != nullptr && *id != '\0' && g_utf8_validate(id, -1, nullptr)) {
    if (auto path = call_for_path(kManagerPath, kManager, "GetSession", g_variant_new("(s)", id))) {
      return path;
    }
  }
  auto user = call_for_path(kManagerPath, kManager, "GetUser", g_variant_new("(u)", static_cast<guint32>(getuid())));
  if (!user) {
    return std::nullopt;
  }
  GVariant* reply =
      g_dbus_connection_call_sync(bus_, kLogind, user->c_str(), "org.freedesktop.DBus.Properties", "Get",
                                  g_variant_new("(ss)", "org.freedesktop.login1.User", "Display"),
                                  G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
  if (reply == nullptr) {
    return std::nullopt;
  }
  std::optional<std::string> out;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  // The user's Display is checked to be a (session id, object path) pair before unpacking, so a
  // reply of another shape yields nothing.
  if (g_variant_is_of_type(value, G_VARIANT_TYPE("(so)"))) {
    const char* path = nullptr;
    // The id is skipped with nullptr; "&" borrows the path from value, so it is copied into out
    // before value is unreffed.
    g_variant_get(value, "(&s&o)", nullptr, &path);
    // "/" stands for no display session.
    if (path != nullptr && std::strcmp(path, "/") != 0) {
      out = path;
    }
  }
  g_variant_unref(value);
  g_variant_unref(reply);
  return out;
}

// A synchronous call to logind whose reply must be one object path; failure, timeout or another
// reply type gives nothing. The floating arguments variant is consumed by the call.
std::optional<std::string> LogindWatch::call_for_path(const char* path, const char* interface, const char* method,
                                                      GVariant* arguments) const {
  GVariant* result =
      g_dbus_connection_call_sync(bus_, kLogind, path, interface, method, arguments, G_VARIANT_TYPE("(o)"),
                                  G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
  if (result == nullptr) {
    return std::nullopt;
  }
  const char* found = nullptr;
  g_variant_get(result, "(&o)", &found);
  std::string out = found;
  g_variant_unref(result);
  return out;
}

// A failed Get or a value that is not boolean gives nothing, so callers keep their last known
// state.
std::optional<bool> LogindWatch::read_locked_hint() const {
  GVariant* reply =
      g_dbus_connection_call_sync(bus_, kLogind, session_.c_str(), "org.freedesktop.DBus.Properties", "Get",
                                  g_variant_new("(ss)", kSession, "LockedHint"), G_VARIANT_TYPE("(v)"),
                                  G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
  if (reply == nullptr) {
    return std::nullopt;
  }
  std::optional<bool> out;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) {
    out = g_variant_get_boolean(value) != FALSE;
  }
  g_variant_unref(value);
  g_variant_unref(reply);
  return out;
}

// A delay lock on sleep: logind waits (up to its InhibitDelayMaxSec) until it is let go.
void LogindWatch::take_sleep_delay() {
  if (sleep_delay_fd_ >= 0) {
    return;
  }
  GUnixFDList* fds = nullptr;
  // Inhibit answers with an index into the attached fd list; the lock lasts as long as that
  // descriptor stays open.
  GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
      bus_, kLogind, kManagerPath, kManager, "Inhibit",
      g_variant_new("(ssss)", "sleep", "Pendulite", "Closing the activity span before the machine sleeps", "delay"),
      G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &fds, nullptr, nullptr);
  if (reply == nullptr) {
    // Not allowed or no logind: sleep is still noticed, only not waited for.
    return;
  }
  gint32 index = -1;
  g_variant_get(reply, "(h)", &index);
  // The index is checked against the list first; g_unix_fd_list_get returns a duplicate, so the
  // list can be unreffed while the kept descriptor stays open.
  if (fds != nullptr && index >= 0 && index < g_unix_fd_list_get_length(fds)) {
    sleep_delay_fd_ = g_unix_fd_list_get(fds, index, nullptr);
  }
  if (fds != nullptr) {
    g_object_unref(fds);
  }
  g_variant_unref(reply);
}

void LogindWatch::release_sleep_delay() {
  if (sleep_delay_fd_ >= 0) {
    // Closing the descriptor is what lets logind go on to sleep; -1 marks that none is held.
    close(sleep_delay_fd_);
    sleep_delay_fd_ = -1;
  }
}

void LogindWatch::report_lock(bool locked) {
  // An empty optional equals neither value, so the first call always reaches the sink.
  if (reported_locked_ == locked) {
    return;
  }
  reported_locked_ = locked;
  sink_.session_lock_changed(locked);
}

void LogindWatch::on_sleep(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
                           gpointer self) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) {
    return;
  }
  auto* watch = static_cast<LogindWatch*>(self);
  gboolean sleeping = FALSE;
  g_variant_get(parameters, "(b)", &sleeping);
  if (sleeping != FALSE) {
    // The open run is closed and stored before the machine may go.
    watch->sink_.sleep_changed(true);
    watch->release_sleep_delay();
  } else {
    // On waking the delay lock is taken again first, so it is in place before the next sleep.
    watch->take_sleep_delay();
    watch->sink_.sleep_changed(false);
  }
}

void LogindWatch::on_session(GDBusConnection*, const char*, const char*, const char*, const char* signal, GVariant*,
                             gpointer self) {
  auto* watch = static_cast<LogindWatch*>(self);
  if (std::strcmp(signal, "Lock") == 0) {
    // The locker is about to lock: stop now rather than capture its screen.
    watch->report_lock(true);
  } else if (std::strcmp(signal, "Unlock") == 0 && watch->locked_hint_ != true) {
    // With no hint seen yet, or a false one, Unlock unlocks; while the last LockedHint says locked
    // it is ignored.
    watch->report_lock(false);
  }
}

void LogindWatch::on_properties(GDBusConnection*, const char*, const char*, const char*, const char*,
                                GVariant* parameters, gpointer self) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) {
    return;
  }
  auto* watch = static_cast<LogindWatch*>(self);
  // Child 1 holds the changed properties with values, child 2 the names invalidated without one.
  GVariant* changed = g_variant_get_child_value(parameters, 1);
  GVariant* invalidated = g_variant_get_child_value(parameters, 2);
  std::optional<bool> hint;
  if (GVariant* value = g_variant_lookup_value(changed, "LockedHint", G_VARIANT_TYPE_BOOLEAN)) {
    hint = g_variant_get_boolean(value) != FALSE;
    g_variant_unref(value);
  } else {
    // A LockedHint that was only invalidated is read again synchronously; a failed read leaves
    // hint empty, so nothing is reported.
    gsize count = 0;
    const gchar** names = g_variant_get_strv(invalidated, &count);
    for (gsize i = 0; i < count; ++i) {
      if (std::strcmp(names[i], "LockedHint") == 0) {
        hint = watch->read_locked_hint();
      }
    }
    g_free(static_cast<void*>(names));
  }
  g_variant_unref(changed);
  g_variant_unref(invalidated);
  if (hint) {
    // The property has the last word: a false hint can turn a Lock signal's early report back to
    // unlocked.
    watch->locked_hint_ = hint;
    watch->report_lock(*hint);
  }
}

}  // namespace pendulite
