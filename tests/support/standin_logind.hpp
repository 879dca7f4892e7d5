#pragma once
// A stand-in for logind on a private D-Bus daemon of its own: the session lookup, the session's
// LockedHint property with its PropertiesChanged signal, the Lock and Unlock signals, PrepareForSleep,
// and sleep delay locks handed out as real file descriptors whose release the test can see.
#include <gio/gio.h>
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/private_bus.hpp"

namespace pendulite::test {

class StandinLogind {
public:
  static constexpr const char* kSession = "/org/freedesktop/login1/session/_31";

  // `locked_hint`: the session's LockedHint when the agent first asks.
  explicit StandinLogind(const std::string& bus_address, bool locked_hint = false);
  ~StandinLogind();
  StandinLogind(const StandinLogind&) = delete;
  StandinLogind& operator=(const StandinLogind&) = delete;

  [[nodiscard]] bool owns_name() const { return owns_name_; }

  // Sets LockedHint and announces it as the screen locker makes logind do.
  void set_locked_hint(bool locked);
  void session_signal(const char* name);
  void prepare_for_sleep(bool sleeping);

  // Sleep delay locks asked for so far ("sleep"/"delay" only; anything else is refused).
  [[nodiscard]] int delay_locks_taken() const { return delay_locks_taken_; }
  // Whether a delay lock handed out is still held by its taker.
  [[nodiscard]] bool delay_held() const;

private:
  void run(const std::string& address);
  void emit(const char* path, const char* interface, const char* name, GVariant* parameters);
  static void on_call(GDBusConnection*, const char*, const char*, const char* interface, const char* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);

  std::mutex mutex_;
  std::condition_variable ready_cv_;
  bool ready_ = false;
  std::atomic<bool> owns_name_{false};
  std::atomic<bool> locked_hint_;
  std::atomic<int> delay_locks_taken_{0};
  mutable std::mutex fds_mutex_;
  std::vector<int> delay_read_ends_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  std::thread thread_;
};

}  // namespace pendulite::test
