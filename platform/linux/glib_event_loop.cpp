#include "linux/glib_event_loop.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "fs/private_path.hpp"
#include "linux/linux_system_info.hpp"
#include "platform/application_id.hpp"

namespace pendulite {
namespace {

gboolean run_posted(gpointer data) {
  std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(data));
  (*work)();
  return G_SOURCE_REMOVE;
}

gboolean on_quit_signal(gpointer data) {
  static_cast<GlibEventLoop*>(data)->exit(0);
  return G_SOURCE_CONTINUE;
}

void on_activate(GApplication*, gpointer data) {
  auto* handler = static_cast<std::function<void()>*>(data);
  if (*handler) (*handler)();
}

// Without a session bus nobody can be asked to step aside, but two agents must still never capture
// side by side: a lock file held for the life of the process. It sits in the data folder, beside
// what it guards, so that every start of the same user's agent finds it there whatever its
// session's runtime folder; none when the data folder cannot be named or made.
std::optional<std::filesystem::path> lock_path() {
  auto folder = LinuxSystemInfo().data_folder();
  if (!folder || !create_private_folder(*folder)) return std::nullopt;
  return *folder / "agent.lock";
}

// True when this process holds the lock now, or when no lock can be made at all (nothing to compare with).
bool hold_instance_lock(int& held_fd) {
  if (held_fd >= 0) return true;
  const auto path = lock_path();
  if (!path) return true;
  const int fd = ::open(path->c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return true;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  held_fd = fd;
  return true;
}

constexpr const char* kAlreadyRunningLine = "pendulite: another Pendulite agent is already running for this user\n";

}  // namespace

bool GlibEventLoop::claim_single_instance(std::function<void()> on_second_start) {
  on_second_start_ = std::move(on_second_start);
  if (application_ == nullptr) {
    application_ = g_application_new(std::string(kApplicationId).c_str(), G_APPLICATION_DEFAULT_FLAGS);
    g_signal_connect(application_, "activate", G_CALLBACK(on_activate), &on_second_start_);
  }
  GError* error = nullptr;
  if (g_application_register(application_, nullptr, &error) == FALSE) {
    // No session bus: nobody could ask us to show ourselves; the lock alone keeps a second agent out.
    g_clear_error(&error);
    if (hold_instance_lock(lock_fd_)) return true;
    std::fputs(kAlreadyRunningLine, stderr);
    return false;
  }
  if (g_application_get_is_remote(application_) == FALSE) {
    // The bus name is ours, but an agent started without a bus may be capturing already.
    if (hold_instance_lock(lock_fd_)) return true;
    std::fputs(kAlreadyRunningLine, stderr);
    return false;
  }
  // The running agent's "activate" brings its window to the front; make sure the call leaves
  // before this process does.
  g_application_activate(application_);
  if (GDBusConnection* bus = g_application_get_dbus_connection(application_)) {
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  }
  return false;
}

// The signals are taken from the first moment: a SIGTERM during start-up is a "Quit" that the loop
// carries out as soon as it runs, never a death that skips writing the open capture run.
GlibEventLoop::GlibEventLoop()
    : context_(g_main_context_default()),
      loop_(g_main_loop_new(context_, FALSE)),
      sigint_(g_unix_signal_add(SIGINT, on_quit_signal, this)),
      sigterm_(g_unix_signal_add(SIGTERM, on_quit_signal, this)) {}

GlibEventLoop::~GlibEventLoop() {
  g_source_remove(sigint_);
  g_source_remove(sigterm_);
  if (lock_fd_ >= 0) ::close(lock_fd_);
  if (application_ != nullptr) {
    // Given back with an answer awaited: an agent that follows at once (the restart into an
    // update) must find the name free, not still held by a connection the bus has yet to drop.
    GDBusConnection* bus = g_application_get_dbus_connection(application_);
    if (bus != nullptr && g_application_get_is_registered(application_) != FALSE &&
        g_application_get_is_remote(application_) == FALSE) {
      GVariant* released =
          g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                      "ReleaseName", g_variant_new("(s)", std::string(kApplicationId).c_str()),
                                      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      if (released != nullptr) g_variant_unref(released);
    }
    g_object_unref(application_);
  }
  g_main_loop_unref(loop_);
}

int GlibEventLoop::run() {
  g_main_loop_run(loop_);
  return exit_code_;
}

void GlibEventLoop::exit(int code) {
  post([this, code] {
    exit_code_ = code;
    g_main_loop_quit(loop_);
  });
}

void GlibEventLoop::post(std::function<void()> work) {
  g_main_context_invoke_full(context_, G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(work)),
                             nullptr);
}

}  // namespace pendulite
