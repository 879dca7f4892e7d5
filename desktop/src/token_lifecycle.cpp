#include "token_lifecycle.hpp"

#include <array>
#include <cctype>
#include <mutex>

#include "agent_status.hpp"
#include "oauth/token_requests.hpp"
#include "session_open.hpp"
#include "show_main_window.hpp"

namespace pendulite {
namespace {

constexpr std::uint64_t kRefreshMarginMs = 60'000;

// One refresh at a time per process. A refresh token may be rotated by its first use, so a second
// concurrent refresh of the same set would be refused and sign the user out; instead the second
// caller waits here and then finds the first one's result in the session. Never taken while the
// session lock is held, and the session lock is never held across the request.
std::mutex& refresh_gate() {
  static std::mutex gate;
  return gate;
}

std::uint64_t now_ms(const Clock& clock) {
  const std::int64_t now = clock.wall_ms();
  return now < 0 ? 0 : static_cast<std::uint64_t>(now);
}

bool is_fresh(const OAuthTokens& tokens, std::uint64_t now) {
  const std::uint64_t limit = tokens.expiresAt < kRefreshMarginMs ? 0 : tokens.expiresAt - kRefreshMarginMs;
  return now < limit;
}

std::expected<std::optional<OAuthTokens>, std::string> current_tokens(Guarded<Session>& session) {
  auto held = session.lock();
  if (!held) return std::unexpected(PoisonedLock::text());
  return (*held)->tokens;
}

// Refreshes `copy` and settles the outcome in the session: the access token to hand out, none when
// the user was signed out while the request ran, or the error's text.
std::expected<std::optional<std::string>, std::string> refresh_and_store(const TokenLifecycle& lifecycle,
                                                                         const OAuthTokens& copy, std::uint64_t now) {
  auto refreshed = lifecycle.refresh(copy, now);
  if (!refreshed) {
    if (is_definitive_refusal(refreshed.error())) {
      bool signed_out = false;
      if (auto held = lifecycle.session.lock()) {
        // Only the refused set goes: a sign-in or sign-out made meanwhile stands.
        if ((*held)->tokens == copy) signed_out = invalidate_sign_in(**held, lifecycle.store).has_value();
      }
      if (signed_out && lifecycle.after_sign_out) lifecycle.after_sign_out();
    }
    return std::unexpected(refreshed.error().text());
  }

  auto held = lifecycle.session.lock();
  if (!held) return std::unexpected(PoisonedLock::text());
  Session& session = **held;
  if (session.tokens != copy) {
    // Storing now would undo a sign-out, or replace a newer sign-in, made while the request ran.
    if (!session.tokens) return std::nullopt;
    return session.tokens->accessToken;
  }
  if (auto stored = store_tokens(session, lifecycle.store, *refreshed); !stored) {
    return std::unexpected(stored.error().text());
  }
  return refreshed->accessToken;
}

}  // namespace

std::expected<void, TokenStoreError> store_tokens(Session& session, TokenStore& store, const OAuthTokens& tokens) {
  if (auto saved = store.save_tokens(tokens); !saved) return saved;
  session.tokens = tokens;
  session.signed_out_reason.reset();
  // A new sign-in replaces whatever set was still waiting for the keyring.
  session.tokens_locked.reset();
  return {};
}

std::expected<void, TokenStoreError> invalidate_sign_in(Session& session, TokenStore& store) {
  if (auto cleared = store.clear_tokens(); !cleared) return cleared;
  session.tokens.reset();
  session.signed_out_reason = kSignInRejectedReason;
  return {};
}

std::expected<void, TokenStoreError> sign_out_session(Session& session, TokenStore& store) {
  // The stored set has not been read yet: it stays as it is until the keyring is unlocked.
  if (session.tokens_locked) return std::unexpected(TokenStoreError::store(*session.tokens_locked));
  if (auto cleared = store.clear_tokens(); !cleared) return cleared;
  session.tokens.reset();
  session.signed_out_reason.reset();
  return {};
}

std::expected<bool, TokenStoreError> reject_session_token(Session& session, TokenStore& store,
                                                          std::string_view access_token) {
  if (!session.tokens || session.tokens->accessToken != access_token) return false;
  if (auto invalidated = invalidate_sign_in(session, store); !invalidated) return std::unexpected(invalidated.error());
  return true;
}

bool is_definitive_refusal(const OAuthError& error) {
  if (error.kind != OAuthError::Kind::Exchange && error.kind != OAuthError::Kind::Refresh) return false;
  std::string message = error.message;
  for (auto& c : message) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  constexpr std::array<std::string_view, 5> kRefusals = {"400", "401", "invalid_grant", "invalid_token",
                                                         "unauthorized_client"};
  for (const auto refusal : kRefusals) {
    if (message == refusal) return true;
  }
  return false;
}

TokenLifecycle token_lifecycle(AppState& state, MainWindow& window, const Clock& clock,
                               std::function<void()> refresh_tray) {
  return TokenLifecycle{
      *state.session,
      *state.token_store,
      clock,
      [&state](const OAuthTokens& tokens, std::uint64_t now) { return refresh_tokens(*state.http, tokens, now); },
      [&state, &window, refresh_tray = std::move(refresh_tray)] {
        bool had_timer = false;
        if (auto entry = state.running_entry.lock()) {
          had_timer = (*entry)->has_value();
          **entry = std::nullopt;
        }
        window.emit("auth-changed", "false");
        if (had_timer) window.emit("timer-changed", "null");
        if (refresh_tray) refresh_tray();
        // Capture goes on while signed out; the status says so.
        publish_agent_status(state, window);
      },
      [&window] { show_main_window(window); },
  };
}

std::expected<std::optional<std::string>, std::string> get_access_token(const TokenLifecycle& lifecycle) {
  auto current = current_tokens(lifecycle.session);
  if (!current) return std::unexpected(current.error());
  if (!*current) return std::nullopt;
  if (is_fresh(**current, now_ms(lifecycle.clock))) return (*current)->accessToken;

  const std::lock_guard<std::mutex> gate(refresh_gate());
  // Whoever held the gate before may have refreshed, or signed out, already.
  current = current_tokens(lifecycle.session);
  if (!current) return std::unexpected(current.error());
  if (!*current) return std::nullopt;
  const std::uint64_t now = now_ms(lifecycle.clock);
  if (is_fresh(**current, now)) return (*current)->accessToken;
  return refresh_and_store(lifecycle, **current, now);
}

std::expected<std::string, std::string> refresh_access_token(const TokenLifecycle& lifecycle,
                                                             std::string_view rejected) {
  auto current = current_tokens(lifecycle.session);
  if (!current) return std::unexpected(current.error());
  if (!*current) return std::unexpected(std::string(kNotSignedInText));
  // Someone else refreshed already: no request.
  if ((*current)->accessToken != rejected) return (*current)->accessToken;

  const std::lock_guard<std::mutex> gate(refresh_gate());
  current = current_tokens(lifecycle.session);
  if (!current) return std::unexpected(current.error());
  if (!*current) return std::unexpected(std::string(kNotSignedInText));
  if ((*current)->accessToken != rejected) return (*current)->accessToken;
  auto refreshed = refresh_and_store(lifecycle, **current, now_ms(lifecycle.clock));
  if (!refreshed) return std::unexpected(refreshed.error());
  if (!*refreshed) return std::unexpected(std::string(kNotSignedInText));
  return **refreshed;
}

std::expected<void, std::string> reject_access_token(const TokenLifecycle& lifecycle, std::string_view access_token) {
  bool signed_out = false;
  {
    auto held = lifecycle.session.lock();
    if (!held) return std::unexpected(PoisonedLock::text());
    auto rejected = reject_session_token(**held, lifecycle.store, access_token);
    if (!rejected) return std::unexpected(rejected.error().text());
    signed_out = *rejected;
  }
  if (signed_out && lifecycle.after_sign_out) lifecycle.after_sign_out();
  return {};
}

std::expected<void, std::string> sign_out(const TokenLifecycle& lifecycle) {
  {
    auto held = lifecycle.session.lock();
    if (!held) return std::unexpected(PoisonedLock::text());
    if (auto cleared = sign_out_session(**held, lifecycle.store); !cleared) {
      return std::unexpected(cleared.error().text());
    }
  }
  if (lifecycle.after_sign_out) lifecycle.after_sign_out();
  if (lifecycle.show_main_window) lifecycle.show_main_window();
  return {};
}

}  // namespace pendulite
