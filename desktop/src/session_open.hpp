#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "session.hpp"
#include "token_store/token_store.hpp"

namespace pendulite {

inline constexpr const char* kSignInRejectedReason = "Pendulite no longer accepts this sign-in. Sign in again.";
inline constexpr const char* kTokensLockedText = "Couldn't access platform secure storage: the keyring is locked";

// Loads the settings and the stored token set. A set issued to another client identifier than the
// settings name is cleared and replaced by the signed-out reason: the server would refuse it anyway.
// While the credential store is locked the set is not loaded (tokens_locked says why); start-up
// does not wait for the user to unlock it.
[[nodiscard]] std::expected<Session, std::string> open_session(const std::filesystem::path& settings_path,
                                                               TokenStore& tokens, std::string device_name);

// Takes the loaded set (or none) into a session whose tokens were waiting, as opening does.
void adopt_loaded_tokens(Session& session, TokenStore& tokens, std::optional<OAuthTokens> stored);

}  // namespace pendulite
