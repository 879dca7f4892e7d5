#pragma once
#include <gio/gio.h>
#include <glib.h>

#include "shell.hpp"

namespace pendulite {

// The agent's event loop on GLib, without a window yet: SIGINT and SIGTERM act as "Quit".
// Window operations find no window; events have no listener and are dropped.
class GlibShell final : public Shell {
public:
  GlibShell();
  ~GlibShell() override;
  GlibShell(const GlibShell&) = delete;
  GlibShell& operator=(const GlibShell&) = delete;

  bool claim_single_instance(std::function<void()> on_second_start) override;
  int run() override;
  void exit(int code) override;
  void post(std::function<void()> work) override;

  bool has_main_window() override { return false; }
  void unminimize_main_window() override {}
  void show_main_window() override {}
  void hide_main_window() override {}
  void focus_main_window() override {}

  void emit(std::string_view event, std::string_view payload_json) override;
  [[nodiscard]] std::expected<void, std::string> open_url(std::string_view url) override;

private:
  GApplication* application_ = nullptr;
  std::function<void()> on_second_start_;
  GMainContext* context_;
  GMainLoop* loop_;
  int exit_code_ = 0;
};

}  // namespace pendulite
