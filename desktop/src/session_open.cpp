#include "session_open.hpp"

#include "settings/settings.hpp"

namespace pendulite {

std::expected<Session, std::string> open_session(const std::filesystem::path& settings_path, TokenStore& tokens,
                                                 std::string device_name) {
  auto settings = load_settings(settings_path);
  if (!settings) return std::unexpected(settings.error().text());
  auto stored = tokens.load_tokens();
  if (!stored) return std::unexpected(stored.error().text());

  Session session{settings_path, std::move(*settings), std::move(device_name), std::nullopt, std::nullopt};
  if (*stored && (*stored)->clientId != session.settings.oauthClientId) {
    (void)tokens.clear_tokens();
    session.signed_out_reason = kSignInRejectedReason;
  } else {
    session.tokens = std::move(*stored);
  }
  return session;
}

}  // namespace pendulite
