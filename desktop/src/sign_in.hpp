#pragma once
// The command "sign_in": the browser sign-in from the server URL to a stored token set. It blocks
// its thread through discovery, the browser and the exchange, so it runs on a worker, never on the
// event-loop thread; the session lock is held only for the short steps in between.
#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "app_state.hpp"
#include "platform/clock.hpp"
#include "platform/main_window.hpp"
#include "platform/url_opener.hpp"
#include "session.hpp"

namespace pendulite {

// The steps that belong to later parts of the agent; each is skipped while it is empty.
struct SignInHooks {
  // Login start follows the account: called under the session lock once the set is stored.
  std::function<void(Session& session)> sync_autostart;
  // The mirrored timer, now that there is an account to ask.
  std::function<void()> refresh_timer;
  std::function<void()> show_main_window;
};

struct SignInOptions {
  // How long the browser has to come back.
  std::chrono::milliseconds callback_timeout{std::chrono::minutes(5)};
  SignInHooks hooks{};
};

// Ends every sign-in that waits for the browser: each fails with "sign-in cancelled". False when none waited.
bool cancel_sign_in(AppState& state);
// The page the newest waiting sign-in sent the browser to; nothing when no sign-in waits.
[[nodiscard]] std::optional<std::string> waiting_sign_in_page(AppState& state);

// Nothing on success, otherwise the failing step's text. The server URL is saved whatever happens
// later; a failed attempt leaves any earlier token set in place.
[[nodiscard]] std::expected<void, std::string> sign_in(AppState& state, UrlOpener& browser, MainWindow& window,
                                                       const Clock& clock, std::string_view server_url,
                                                       const SignInOptions& options = {});

}  // namespace pendulite
