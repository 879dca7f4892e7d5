/*
 * Opens a session in a fixed order. The settings are loaded first because the token check compares
 * against their client identifier. The lock state is asked before any token read, so a locked
 * store is never read. Both opening and a later unlock finish through adopt_loaded_tokens.
 */
#include "session_open.hpp"

#include "settings/settings.hpp"

namespace pendulite {

std::expected<Session, std::string> open_session(const std::filesystem::path& settings_path, TokenStore& tokens,
                                                 std::string device_name) {
  auto settings = load_settings(settings_path);
  if (!settings) return std::unexpected(settings.error().text());
  Session session{settings_path, std::move(*settings), std::move(device_name),
                  std::nullopt,  std::nullopt,         std::nullopt};

  const auto locked = tokens.load_needs_unlock();
  if (!locked) return std::unexpected(locked.error().text());
  // Locked: the session is returned with no tokens and no signed-out reason, since sign-in is
  // still unknown.
  if (*locked) {
    session.tokens_locked = kTokensLockedText;
    return session;
  }
  auto stored = tokens.load_tokens();
  if (!stored) return std::unexpected(stored.error().text());
  adopt_loaded_tokens(session, tokens, std::move(*stored));
  return session;
}

void adopt_loaded_tokens(Session& session, TokenStore& tokens, std::optional<OAuthTokens> stored) {
  // Cleared first so this also ends a wait that began at opening.
  session.tokens_locked.reset();
  if (stored && stored->clientId != session.settings.oauthClientId) {
    (void)tokens.clear_tokens();
    session.signed_out_reason = kSignInRejectedReason;
  } else {
    // No stored set leaves tokens empty, which means signed out with no reason.
    session.tokens = std::move(stored);
  }
}

}  // namespace pendulite
