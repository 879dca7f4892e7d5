#pragma once
// The service side of the agent as the tick loop, the tray, the shortcuts and the command
// dispatcher call it: each call finds the application state through the handle and does nothing
// (or fails with "app not ready") before start-up has built it.
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "app_state.hpp"
#include "sync/idle_return.hpp"
#include "sync/service_context.hpp"

namespace pendulite {

inline constexpr const char* kAppNotReadyText = "app not ready";

class ServiceSync {
public:
  // Everything is borrowed for the life of the process. refresh_tray may be empty (no tray).
  ServiceSync(const AppHandle& handle, MainWindow& window, const Clock& clock, std::function<void()> refresh_tray = {},
              std::function<void(std::string_view)> log = {});

  // Tick work, every 30 ticks in this order: upload (first), then refresh_timer and evaluate_presence.
  void upload_tick() const;
  void refresh_timer() const;
  // The command "refresh_timer": the "timer-changed" payload of the entry now mirrored, or why the timer
  // could not be read.
  [[nodiscard]] std::expected<std::string, std::string> refresh_timer_payload() const;
  void evaluate_presence() const;

  // Tray items "start", "stop", "continue" and the main shortcut (results dropped there).
  [[nodiscard]] std::expected<void, std::string> post_timer_action(std::string_view path) const;
  // Whether a timer is mirrored as running now (the shortcut's choice between stop and start).
  [[nodiscard]] bool timer_running() const;

  // The commands.
  [[nodiscard]] std::expected<void, std::string> start_timer() const;
  [[nodiscard]] std::expected<void, std::string> resolve_idle_return(const IdleReturnChoice& choice) const;

private:
  [[nodiscard]] std::shared_ptr<AppState> state() const { return handle_.state(); }
  [[nodiscard]] ServiceContext context(AppState& state) const;

  const AppHandle& handle_;
  MainWindow& window_;
  const Clock& clock_;
  std::function<void()> refresh_tray_;
  std::function<void(std::string_view)> log_;
};

}  // namespace pendulite
