#pragma once
// The account and settings state of the agent; always used under the session mutex of AppState.
#include <filesystem>
#include <optional>
#include <string>

#include "settings/settings.hpp"
#include "token_store/oauth_tokens.hpp"

namespace pendulite {

struct Session {
  std::filesystem::path settings_path;
  Settings settings;
  std::string device_name;
  std::optional<OAuthTokens> tokens;
  std::optional<std::string> signed_out_reason;
  // Present while the stored set waits for the user to unlock the credential store (why it does):
  // whether the user is signed in is not known yet, and the token file is left alone.
  std::optional<std::string> tokens_locked;
};

}  // namespace pendulite
