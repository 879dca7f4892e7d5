/*
 * Applies user setting changes to the session and saves the whole settings record after each
 * change.
 */
#include "session_settings.hpp"

namespace pendulite {

SettingsResult<void> set_server_url(Session& session, std::string_view text) {
  auto server_url = normalize_server_url(text);
  if (!server_url) {
    // An invalid URL changes nothing and saves nothing.
    return std::unexpected(server_url.error());
  }
  // Unlike loading, no former-default replacement: what the user types now is what they mean.
  Settings updated = session.settings;
  // The new values go into a copy, so session.settings is replaced only once both the URL and the
  // client identifier are set.
  updated.serverUrl = std::move(*server_url);
  // The client identifier is worked out again from the current one and the new URL.
  updated.oauthClientId = resolve_client_id(updated.oauthClientId, updated.serverUrl);
  session.settings = std::move(updated);
  return save_settings(session.settings_path, session.settings);
}

SettingsResult<void> set_private_mode_flag(Session& session, bool on) {
  session.settings.privateMode = on;
  return save_settings(session.settings_path, session.settings);
}

SettingsResult<void> set_capture_paused_flag(Session& session, bool paused) {
  session.settings.capturePaused = paused;
  return save_settings(session.settings_path, session.settings);
}

}  // namespace pendulite
