#pragma once
// The token set on the Session: storing it, losing it (sign-out, a refused refresh, a rejected
// token), and lending its access token, refreshed when near expiry.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app_state.hpp"
#include "oauth/oauth_error.hpp"
#include "platform/clock.hpp"
#include "platform/main_window.hpp"
#include "session.hpp"
#include "sync/guarded.hpp"
#include "token_store/token_store.hpp"

namespace pendulite {

// ---- operations on a Session whose lock the caller holds -----------------------------------------

// Saves the set; only then is it current and the signed-out reason gone.
[[nodiscard]] std::expected<void, TokenStoreError> store_tokens(Session& session, TokenStore& store,
                                                                const OAuthTokens& tokens);
// Clears the store; only then is the set dropped and the "sign in again" reason shown.
[[nodiscard]] std::expected<void, TokenStoreError> invalidate_sign_in(Session& session, TokenStore& store);
// Clears the store; only then are the set and the reason both gone.
[[nodiscard]] std::expected<void, TokenStoreError> sign_out_session(Session& session, TokenStore& store);
// Invalidates the sign-in when the text is exactly the current access token; true when it did.
[[nodiscard]] std::expected<bool, TokenStoreError> reject_session_token(Session& session, TokenStore& store,
                                                                        std::string_view access_token);

// A refresh error after which this set will never be accepted again (the endpoint's error value,
// or its status when it sent none): 400, 401, invalid_grant, invalid_token, unauthorized_client.
[[nodiscard]] bool is_definitive_refusal(const OAuthError& error);

// ---- the commands and their internal callers -----------------------------------------------------

using RefreshRequest =
    std::function<std::expected<OAuthTokens, OAuthError>(const OAuthTokens& tokens, std::uint64_t now_ms)>;

// What the token commands reach. Everything is borrowed and must outlive the calls.
struct TokenLifecycle {
  Guarded<Session>& session;
  TokenStore& store;
  const Clock& clock;
  // The token endpoint's refresh request, made with no lock held.
  RefreshRequest refresh;
  // Runs after the user was signed out, with no lock held.
  std::function<void()> after_sign_out;
  std::function<void()> show_main_window;
};

// The agent's wiring: refresh over the shared HttpClient; after a sign-out the running timer entry
// is forgotten, "auth-changed" false is emitted and the tray refreshed (when there is one).
[[nodiscard]] TokenLifecycle token_lifecycle(AppState& state, MainWindow& window, const Clock& clock,
                                             std::function<void()> refresh_tray = {});

// The current access token, refreshed first when it expires within a minute; none when signed out.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> get_access_token(const TokenLifecycle& tokens);
// A token other than the one the service refused: the current one when it already differs,
// otherwise a freshly refreshed one.
[[nodiscard]] std::expected<std::string, std::string> refresh_access_token(const TokenLifecycle& tokens,
                                                                           std::string_view rejected);
// Signs out when the service refused the current access token; succeeds unless the store fails.
[[nodiscard]] std::expected<void, std::string> reject_access_token(const TokenLifecycle& tokens,
                                                                   std::string_view access_token);
[[nodiscard]] std::expected<void, std::string> sign_out(const TokenLifecycle& tokens);

inline constexpr const char* kNotSignedInText = "not signed in";

}  // namespace pendulite
