#include "linux/glib_shell.hpp"

#include <gio/gio.h>
#include <glib-unix.h>

#include <memory>
#include <string>

namespace pendulite {
namespace {

gboolean run_posted(gpointer data) {
  std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(data));
  (*work)();
  return G_SOURCE_REMOVE;
}

gboolean on_quit_signal(gpointer data) {
  static_cast<GlibShell*>(data)->exit(0);
  return G_SOURCE_CONTINUE;
}

}  // namespace

GlibShell::GlibShell() : context_(g_main_context_default()), loop_(g_main_loop_new(context_, FALSE)) {}

GlibShell::~GlibShell() { g_main_loop_unref(loop_); }

int GlibShell::run() {
  const guint sigint = g_unix_signal_add(SIGINT, on_quit_signal, this);
  const guint sigterm = g_unix_signal_add(SIGTERM, on_quit_signal, this);
  g_main_loop_run(loop_);
  g_source_remove(sigint);
  g_source_remove(sigterm);
  return exit_code_;
}

void GlibShell::exit(int code) {
  post([this, code] {
    exit_code_ = code;
    g_main_loop_quit(loop_);
  });
}

void GlibShell::post(std::function<void()> work) {
  g_main_context_invoke_full(context_, G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(work)),
                             nullptr);
}

void GlibShell::emit(std::string_view, std::string_view) {}

bool GlibShell::open_url(std::string_view url, std::string* error) {
  GError* failure = nullptr;
  const std::string uri(url);
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &failure) != FALSE) return true;
  if (error != nullptr) *error = failure != nullptr ? failure->message : "cannot open the browser";
  g_clear_error(&failure);
  return false;
}

}  // namespace pendulite
