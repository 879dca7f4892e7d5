#pragma once
// The update offer: a daily check against the user's server, the tray item that offers a found
// release, and the install that its click starts.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "app_state.hpp"
#include "platform/clock.hpp"
#include "sync/guarded.hpp"
#include "updates/release.hpp"
#include "url/url.hpp"

namespace pendulite {

struct UpdateStatus {
  enum class Kind { NoUpdate, Available, Installing, RestartPending };
  Kind kind = Kind::NoUpdate;
  std::string version;  // empty for NoUpdate

  bool operator==(const UpdateStatus&) const = default;
};

// The tray item's text, or none when the item is not in the menu.
[[nodiscard]] std::optional<std::string> update_item_text(const UpdateStatus& status);
[[nodiscard]] bool update_item_enabled(const UpdateStatus& status);

// One configured update source: the agent's Updater in the product, a script in tests.
class UpdateSource {
public:
  virtual ~UpdateSource() = default;
  [[nodiscard]] virtual std::expected<std::optional<Release>, std::string> check() = 0;
  [[nodiscard]] virtual std::expected<void, std::string> download_and_install(const Release& release) = 0;
};

// The tray's "update" item and its separator, as the tray gives them to this module. Called only
// on the event-loop thread; failures are ignored.
class UpdateMenu {
public:
  virtual ~UpdateMenu() = default;
  virtual void set_item(const std::string& text, bool enabled) = 0;
  // Item at position 0, separator at position 1.
  virtual void insert_at_top() = 0;
  virtual void remove() = 0;
};

// The release found by the last check, with the source that can install it.
struct PendingRelease {
  Release release;
  std::shared_ptr<UpdateSource> source;
};

struct UpdateState {
  Guarded<UpdateStatus> status;
  Guarded<std::optional<PendingRelease>> pending;
  Guarded<std::optional<std::int64_t>> last_check_ms;
  // Whether the item and its separator are in the menu.
  Guarded<bool> in_menu{false};
};

// What the update work reaches. Everything is borrowed and outlives the update thread.
struct UpdateServices {
  Clock& clock;
  // Configures a source for the endpoint, or says why not (the check is then skipped).
  std::function<std::expected<std::unique_ptr<UpdateSource>, std::string>(const Url& endpoint)> configure;
  UpdateTarget target;
  // Runs work on the event-loop thread.
  std::function<void(std::function<void()>)> post;
  // Runs work in the background (the install).
  std::function<void(std::function<void()>)> spawn;
  // Operator lines (to standard error).
  std::function<void(const std::string&)> log;
  // Starts the agent anew from its installed executable.
  std::function<void()> restart;
  UpdateMenu* menu = nullptr;
};

// One check; the server URL comes from the session.
void check_for_update(const AppHandle& handle, UpdateState& updates, UpdateServices& services);

// The update thread's body: a check at once, then hourly passes that check when a day has gone
// by since the last successful check (or the clock went back before it).
void update_loop(const AppHandle& handle, UpdateState& updates, UpdateServices& services, std::stop_token stop);

// Brings the tray item in line with the status; on the event-loop thread only.
void sync_update_item(UpdateState& updates, UpdateMenu& menu);

// The click on the tray item "update".
void install_update(UpdateState& updates, UpdateServices& services);

}  // namespace pendulite
