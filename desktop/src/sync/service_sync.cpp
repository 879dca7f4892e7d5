/*
 * Connects the tick loop, the tray and the commands to the free functions of the timer, presence
 * and upload code. Each method takes a shared pointer to the application state from the handle,
 * which keeps the state alive for the call. It then builds a fresh ServiceContext around that
 * state and forwards the call. The tick methods do nothing without state; the others fail with the
 * not-ready text.
 */
#include "sync/service_sync.hpp"

#include "sync/presence.hpp"
#include "sync/timer.hpp"
#include "sync/upload_tick.hpp"

namespace pendulite {

ServiceSync::ServiceSync(const AppHandle& handle, MainWindow& window, const Clock& clock,
                         std::function<void()> refresh_tray, std::function<void(std::string_view)> log)
    : handle_(handle), window_(window), clock_(clock), refresh_tray_(std::move(refresh_tray)), log_(std::move(log)) {}

// The context borrows the state and copies both callbacks, so it must not outlive the shared
// pointer taken by the caller.
ServiceContext ServiceSync::context(AppState& state) const {
  return ServiceContext{state, window_, clock_, refresh_tray_, log_};
}

void ServiceSync::upload_tick() const {
  // The upload outcome is dropped, because the tick needs only the side effects.
  if (auto s = state()) (void)pendulite::upload_tick(context(*s));
}

void ServiceSync::refresh_timer() const {
  if (auto s = state()) pendulite::refresh_timer(context(*s));
}

void ServiceSync::evaluate_presence() const {
  if (auto s = state()) pendulite::evaluate_presence(context(*s));
}

std::expected<std::string, std::string> ServiceSync::refresh_timer_payload() const {
  auto s = state();
  if (!s) return std::unexpected(std::string(kAppNotReadyText));
  TimerRefresh refreshed = pendulite::refresh_timer_now(context(*s));
  if (refreshed.error) return std::unexpected(std::move(*refreshed.error));
  return timer_changed_payload(refreshed.entry);
}

std::expected<void, std::string> ServiceSync::post_timer_action(std::string_view path) const {
  auto s = state();
  if (!s) return std::unexpected(std::string(kAppNotReadyText));
  return pendulite::post_timer_action(context(*s), path);
}

bool ServiceSync::timer_running() const {
  auto s = state();
  if (!s) return false;
  auto running = s->running_entry.lock();
  // Returns false when the lock cannot be taken or when no entry is mirrored.
  return running && (*running)->has_value();
}

std::expected<void, std::string> ServiceSync::start_timer() const {
  auto s = state();
  if (!s) return std::unexpected(std::string(kAppNotReadyText));
  return pendulite::start_timer(context(*s));
}

std::expected<void, std::string> ServiceSync::resolve_idle_return(const IdleReturnChoice& choice) const {
  auto s = state();
  if (!s) return std::unexpected(std::string(kAppNotReadyText));
  return pendulite::resolve_idle_return(context(*s), choice);
}

}  // namespace pendulite
