#pragma once
// The JSON form of the token set: compact, keys in declaration order; on reading all six keys are
// required with their exact types and unknown keys are ignored.
#include <optional>
#include <string>
#include <string_view>

#include "token_store/oauth_tokens.hpp"

namespace pendulite {

[[nodiscard]] std::string oauth_tokens_to_json(const OAuthTokens& tokens);
[[nodiscard]] std::optional<OAuthTokens> oauth_tokens_from_json(std::string_view text);

}  // namespace pendulite
