#pragma once
// Session lock and sleep as logind tells them, delivered to the capture's event sink on the thread whose
// GLib main context is the thread default when the watch is made (the capture thread).
//
// Lock: the session's LockedHint property, set by the screen locker, is the truth (PropertiesChanged);
// logind's Lock signal is a hint that a lock is coming and locks at once, its Unlock signal unlocks only
// while LockedHint does not say locked. Sleep: a delay lock is held while awake, so that on
// PrepareForSleep(true) the sink closes the open run before the lock is let go and the machine sleeps.
#include <gio/gio.h>

#include <optional>
#include <string>

#include "platform/window_system.hpp"

namespace pendulite {

class LogindWatch {
public:
  // `bus_address` empty: the system bus. Without a bus or a logind on it, nothing is ever reported.
  LogindWatch(const std::string& bus_address, CaptureEventSink& sink);
  ~LogindWatch();
  LogindWatch(const LogindWatch&) = delete;
  LogindWatch& operator=(const LogindWatch&) = delete;

private:
  [[nodiscard]] std::optional<std::string> session_path() const;
  [[nodiscard]] std::optional<std::string> call_for_path(const char* path, const char* interface, const char* method,
                                                         GVariant* arguments) const;
  [[nodiscard]] std::optional<bool> read_locked_hint() const;
  void take_sleep_delay();
  void release_sleep_delay();
  void report_lock(bool locked);

  static void on_sleep(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
                       gpointer self);
  static void on_session(GDBusConnection*, const char*, const char*, const char*, const char* signal,
                         GVariant* parameters, gpointer self);
  static void on_properties(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
                            gpointer self);

  CaptureEventSink& sink_;
  GDBusConnection* bus_ = nullptr;
  std::string session_;
  guint sleep_subscription_ = 0;
  guint lock_subscription_ = 0;
  guint properties_subscription_ = 0;
  // The last LockedHint seen; nothing while the session has not told.
  std::optional<bool> locked_hint_;
  // What the sink was last told, so that a signal and the property saying the same report once.
  std::optional<bool> reported_locked_;
  int sleep_delay_fd_ = -1;
};

}  // namespace pendulite
