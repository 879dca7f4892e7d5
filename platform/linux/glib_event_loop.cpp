#include "linux/glib_event_loop.hpp"

#include <glib-unix.h>

#include <memory>
#include <string>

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

}  // namespace

bool GlibEventLoop::claim_single_instance(std::function<void()> on_second_start) {
  on_second_start_ = std::move(on_second_start);
  if (application_ == nullptr) {
    application_ = g_application_new(std::string(kApplicationId).c_str(), G_APPLICATION_DEFAULT_FLAGS);
    g_signal_connect(application_, "activate", G_CALLBACK(on_activate), &on_second_start_);
  }
  GError* error = nullptr;
  if (g_application_register(application_, nullptr, &error) == FALSE) {
    // No session bus: nobody could ask us to show ourselves, and nothing to coordinate with.
    g_clear_error(&error);
    return true;
  }
  if (g_application_get_is_remote(application_) == FALSE) return true;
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
  if (application_ != nullptr) g_object_unref(application_);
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
