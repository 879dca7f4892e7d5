#pragma once
#include <gio/gio.h>
#include <glib.h>

#include "platform/event_loop.hpp"

namespace pendulite {

// The agent's event loop on GLib's default context: SIGINT and SIGTERM act as "Quit", and the
// session bus name (and, with or without a bus, a lock file) keeps a second agent from starting
// beside this one.
class GlibEventLoop final : public EventLoop {
public:
  GlibEventLoop();
  ~GlibEventLoop() override;
  GlibEventLoop(const GlibEventLoop&) = delete;
  GlibEventLoop& operator=(const GlibEventLoop&) = delete;

  bool claim_single_instance(std::function<void()> on_second_start) override;
  int run() override;
  void exit(int code) override;
  void post(std::function<void()> work) override;

private:
  GApplication* application_ = nullptr;
  std::function<void()> on_second_start_;
  GMainContext* context_;
  GMainLoop* loop_;
  guint sigint_;
  guint sigterm_;
  int exit_code_ = 0;
  int lock_fd_ = -1;
};

}  // namespace pendulite
