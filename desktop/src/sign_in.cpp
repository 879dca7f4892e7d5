/*
 * Runs one browser sign-in. The steps are: save the URL, bind a loopback listener, make PKCE
 * values, copy the target under the session lock, discover the endpoints, build the authorize URL,
 * list the wait, open the browser, wait for the callback, exchange the code, and store the tokens
 * under the lock. Locks are held only in short blocks, so cancel_sign_in and waiting_sign_in_page
 * can read the waits list during the browser wait.
 */
#include "sign_in.hpp"

#include <algorithm>
#include <cstdint>

#include "agent_status.hpp"
#include "loopback/loopback.hpp"
#include "oauth/authorize_url.hpp"
#include "oauth/discovery.hpp"
#include "oauth/pkce.hpp"
#include "oauth/token_requests.hpp"
#include "session_settings.hpp"
#include "token_lifecycle.hpp"

namespace pendulite {
namespace {

// A copy taken under the lock, so the attempt goes on with these values after the lock is
// released.
struct AttemptTarget {
  std::string server_url;
  std::string client_id;
  std::string device_name;
};

// Listed as waiting from the browser's opening to the end of the attempt, on every path.
class WaitEntry {
public:
  // Each attempt takes a new number from the counter, so the highest key is the latest attempt.
  // The stored stop_source copy shares its stop state with token().
  WaitEntry(AppState& state, std::string url) : state_(state), number_(++state.sign_in_attempts) {
    if (auto waits = state_.sign_in_waits.lock()) {
      (*waits)->insert_or_assign(number_, SignInWait{stop_, std::move(url)});
    }
  }
  // Removal on destruction takes the entry off the list on every return path after it was made.
  ~WaitEntry() {
    if (auto waits = state_.sign_in_waits.lock()) (*waits)->erase(number_);
  }
  WaitEntry(const WaitEntry&) = delete;
  WaitEntry& operator=(const WaitEntry&) = delete;
  [[nodiscard]] std::stop_token token() const { return stop_.get_token(); }

private:
  AppState& state_;
  std::uint64_t number_;
  std::stop_source stop_;
};

}  // namespace

bool cancel_sign_in(AppState& state) {
  auto waits = state.sign_in_waits.lock();
  if (!waits || (*waits)->empty()) return false;
  // Stops every waiting attempt, not only the latest, and reports true when at least one was
  // waiting.
  for (auto& [number, wait] : **waits) wait.stop.request_stop();
  return true;
}

std::optional<std::string> waiting_sign_in_page(AppState& state) {
  auto waits = state.sign_in_waits.lock();
  if (!waits || (*waits)->empty()) return std::nullopt;
  // The page of the attempt with the highest number.
  return (*waits)->rbegin()->second.url;
}

std::expected<void, std::string> sign_in(AppState& state, UrlOpener& browser, MainWindow& window, const Clock& clock,
                                         std::string_view server_url, const SignInOptions& options) {
  {
    auto session = state.session->lock();
    if (!session) {
      return std::unexpected(PoisonedLock::text());
    }
    // Saved before anything else, so a later failure keeps the new server URL.
    if (auto saved = set_server_url(**session, server_url); !saved) {
      return std::unexpected(saved.error().text());
    }
  }

  // Closed when this function returns, on every path.
  auto listener = bind_loopback();
  if (!listener) {
    return std::unexpected(listener.error().text());
  }
  const std::string redirect_uri = "http://127.0.0.1:" + std::to_string(listener->port()) + "/callback";

  auto pkce = new_pkce();
  if (!pkce) {
    return std::unexpected(pkce.error());
  }

  AttemptTarget target;
  {
    auto session = state.session->lock();
    if (!session) {
      return std::unexpected(PoisonedLock::text());
    }
    // Read after the save, so the normalised URL and the client identifier worked out from it are
    // used.
    target = AttemptTarget{(*session)->settings.serverUrl, (*session)->settings.oauthClientId, (*session)->device_name};
  }

  // No lock is held from here through the browser wait and the exchange.
  const auto endpoints = discover(*state.http, target.server_url);
  if (!endpoints) {
    return std::unexpected(endpoints.error().text());
  }
  const auto url = authorize_url(*endpoints, target.client_id, redirect_uri, *pkce, target.device_name);
  if (!url) {
    return std::unexpected(url.error().text());
  }
  // Listed only once an authorize URL exists, so waiting_sign_in_page always has a page to give.
  const WaitEntry waiting(state, *url);
  if (auto opened = browser.open_url(*url); !opened) {
    // An empty error text from the opener is replaced by a fixed message.
    return std::unexpected(opened.error().empty() ? std::string("could not open the browser") : opened.error());
  }
  // The stop token lets cancel_sign_in end this wait before callback_timeout.
  const auto callback = wait_for_callback(*listener, pkce->state, options.callback_timeout, clock, waiting.token());
  if (!callback) {
    return std::unexpected(callback.error().text());
  }
  // A negative wall clock is clamped to 0 before the unsigned conversion: -5 becomes 0.
  const auto now = static_cast<std::uint64_t>(std::max<std::int64_t>(clock.wall_ms(), 0));
  const auto tokens = exchange_code(*state.http, *endpoints, target.client_id, redirect_uri, *pkce, *callback, now);
  if (!tokens) {
    return std::unexpected(tokens.error().text());
  }

  {
    auto session = state.session->lock();
    if (!session) {
      return std::unexpected(PoisonedLock::text());
    }
    // The autostart hook runs under the same session lock as the token store.
    if (auto stored = store_tokens(**session, *state.token_store, *tokens); !stored) {
      return std::unexpected(stored.error().text());
    }
    if (options.hooks.sync_autostart) {
      options.hooks.sync_autostart(**session);
    }
  }

  // The window is told only after the session lock is released.
  window.emit("auth-changed", "true");
  publish_agent_status(state, window);
  if (options.hooks.refresh_timer) {
    options.hooks.refresh_timer();
  }
  if (options.hooks.show_main_window) {
    options.hooks.show_main_window();
  }
  return {};
}

}  // namespace pendulite
