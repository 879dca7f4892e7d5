#pragma once
// Reading the token endpoint's answer into a token set, for a code exchange or a refresh.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "oauth/oauth_error.hpp"
#include "platform/http_client.hpp"
#include "token_store/oauth_tokens.hpp"

namespace pendulite {

// The members of the answer the agent reads; a body that is not such JSON has none of them.
struct TokenResponse {
  std::optional<std::string> access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::uint64_t> expires_in;
  std::optional<std::string> error;
};

[[nodiscard]] TokenResponse parse_token_response(std::string_view body);

// What the new token set is bound to, and when it was asked for.
struct TokenAnswerContext {
  std::string client_id;
  std::string token_endpoint;
  std::string resource;
  std::uint64_t now_ms = 0;
  bool refresh_token_required = true;
};

// The token set, `MissingRefreshToken`, or `Exchange` with the answer's error value (or its status
// in decimal when the answer names none).
[[nodiscard]] std::expected<OAuthTokens, OAuthError> read_token_answer(const HttpResponse& answer,
                                                                       const TokenAnswerContext& context);

}  // namespace pendulite
