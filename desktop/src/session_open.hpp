#pragma once
#include <expected>
#include <filesystem>
#include <string>

#include "session.hpp"
#include "token_store/token_store.hpp"

namespace pendulite {

inline constexpr const char* kSignInRejectedReason = "Pendulite no longer accepts this sign-in. Sign in again.";

// Loads the settings and the stored token set. A set issued to another client identifier than the
// settings name is cleared and replaced by the signed-out reason: the server would refuse it anyway.
[[nodiscard]] std::expected<Session, std::string> open_session(const std::filesystem::path& settings_path,
                                                               TokenStore& tokens, std::string device_name);

}  // namespace pendulite
