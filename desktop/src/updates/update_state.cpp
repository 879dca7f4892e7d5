/*
 * Moves the shared update offer through NoUpdate, Available, Installing and RestartPending.
 * check_for_update asks a source configured from the session's server URL and records any release
 * found. update_loop calls it when a day has passed, and install_update runs the download on a
 * spawned thread. Each status change goes through set_status, which then posts sync_update_item to
 * the event-loop thread so the tray item follows the status.
 */
#include "updates/update_state.hpp"

#include <chrono>

namespace pendulite {
namespace {

// Milliseconds in a day: 24 × 3600 × 1000.
constexpr std::int64_t kDayMs = 86'400'000;
constexpr std::chrono::seconds kPass{3600};

// A status that cannot be locked reads as NoUpdate.
UpdateStatus status_of(UpdateState& updates) {
  auto status = updates.status.lock();
  return status ? **status : UpdateStatus{};
}

void set_status(UpdateState& updates, UpdateServices& services, UpdateStatus next) {
  if (auto status = updates.status.lock()) **status = std::move(next);
  if (services.post && services.menu != nullptr) {
    // The posted work holds updates by reference, so the state must outlive it.
    services.post([&updates, menu = services.menu] { sync_update_item(updates, *menu); });
  }
}

}  // namespace

std::optional<std::string> update_item_text(const UpdateStatus& status) {
  switch (status.kind) {
    case UpdateStatus::Kind::NoUpdate:
      return std::nullopt;
    case UpdateStatus::Kind::Available:
      return "Update available (" + status.version + ")";
    case UpdateStatus::Kind::Installing:
      return "Installing " + status.version + "\u2026";
    case UpdateStatus::Kind::RestartPending:
      return "Restart to update to " + status.version;
  }
  return std::nullopt;
}

bool update_item_enabled(const UpdateStatus& status) { return status.kind != UpdateStatus::Kind::Installing; }

void check_for_update(const AppHandle& handle, UpdateState& updates, UpdateServices& services) {
  auto state = handle.state();
  if (!state) return;
  std::string server_url;
  {
    auto session = state->session->lock();
    if (!session) return;
    server_url = (*session)->settings.serverUrl;
  }
  auto endpoint = update_endpoint(server_url, services.target);
  if (!endpoint) return;
  auto configured = services.configure(*endpoint);
  if (!configured) {
    services.log("pendulite: update check skipped: " + configured.error());
    return;
  }
  std::shared_ptr<UpdateSource> source = std::move(*configured);
  auto found = source->check();
  if (!found) {
    services.log("pendulite: update check failed: " + found.error());
    return;
  }
  // Only a successful check sets the time; the early returns above leave it unchanged, so the next
  // hourly pass tries again.
  if (auto last = updates.last_check_ms.lock()) **last = services.clock.wall_ms();

  UpdateStatus next = status_of(updates);
  // A newer check never overwrites an install under way or finished, and pending is kept as well,
  // so the release being installed stays the recorded one.
  if (next.kind != UpdateStatus::Kind::Installing && next.kind != UpdateStatus::Kind::RestartPending) {
    next = *found ? UpdateStatus{UpdateStatus::Kind::Available, (*found)->version} : UpdateStatus{};
    if (auto pending = updates.pending.lock()) {
      if (*found) {
        **pending = PendingRelease{**found, source};
      } else {
        (*pending)->reset();
      }
    }
  }
  set_status(updates, services, std::move(next));
}

void update_loop(const AppHandle& handle, UpdateState& updates, UpdateServices& services, std::stop_token stop) {
  while (!stop.stop_requested()) {
    if (handle.state()) {
      std::optional<std::int64_t> last;
      if (auto held = updates.last_check_ms.lock()) last = **held;
      const std::int64_t now = services.clock.wall_ms();
      // With the last check at 1,000 ms, a time of 86,400,999 is still recent and 86,401,000 is
      // not. A clock set back before the last check also counts as not recent, so a check runs.
      const bool recent = last && now >= *last && now - *last < kDayMs;
      if (!recent) check_for_update(handle, updates, services);
    }
    // One wait for the whole pass, which a stop request ends at once: the thread stays asleep in
    // between rather than waking every second to look.
    services.clock.sleep_unless_stopped(kPass, stop);
  }
}

void sync_update_item(UpdateState& updates, UpdateMenu& menu) {
  const UpdateStatus status = status_of(updates);
  auto in_menu = updates.in_menu.lock();
  if (!in_menu) return;
  if (auto text = update_item_text(status)) {
    menu.set_item(*text, update_item_enabled(status));
    // in_menu makes the item and separator be inserted once and removed once, however often sync
    // runs.
    if (!**in_menu) {
      menu.insert_at_top();
      **in_menu = true;
    }
  } else if (**in_menu) {
    menu.remove();
    **in_menu = false;
  }
}

void install_update(UpdateState& updates, UpdateServices& services) {
  const UpdateStatus status = status_of(updates);
  if (status.kind == UpdateStatus::Kind::RestartPending) {
    // A click while a restart is pending restarts into the installed version.
    if (services.restart) services.restart();
    return;
  }
  // Clicks during NoUpdate or Installing do nothing; the item is also disabled while installing.
  if (status.kind != UpdateStatus::Kind::Available) return;
  std::optional<PendingRelease> pending;
  if (auto held = updates.pending.lock()) pending = **held;
  if (!pending) return;
  set_status(updates, services, UpdateStatus{UpdateStatus::Kind::Installing, status.version});
  // The copied pending release is moved into the task, so its shared source lives until the
  // download ends. updates and services are captured by reference.
  services.spawn([&updates, &services, pending = std::move(*pending), version = status.version] {
    auto installed = pending.source->download_and_install(pending.release);
    if (!installed) {
      services.log("pendulite: installing " + version + " failed: " + installed.error());
      // After a failure the status goes back to Available, so the item can be clicked again.
      set_status(updates, services, UpdateStatus{UpdateStatus::Kind::Available, version});
      return;
    }
    set_status(updates, services, UpdateStatus{UpdateStatus::Kind::RestartPending, version});
  });
}

}  // namespace pendulite
