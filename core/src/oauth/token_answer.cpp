/*
 * Turns the token endpoint's HTTP answer into an OAuthTokens set or an OAuthError.
 * parse_token_response reads four optional members from the JSON body and returns an empty
 * TokenResponse when the body is malformed or any member has the wrong type. read_token_answer
 * accepts only a 200 answer that carries an access token. It then sets the expiry from the
 * caller's clock and binds the set to the context's client, endpoint and resource.
 */
#include "oauth/token_answer.hpp"

#include <limits>

#include "oauth/json_object.hpp"

namespace pendulite {
namespace {

// Lifetime assumed when the answer gives no expires_in: one hour, in milliseconds.
constexpr std::uint64_t kDefaultLifetimeMs = 3'600'000;

// A server announcing an absurd lifetime must not wrap the expiry around into the past.
std::uint64_t expiry(std::uint64_t now_ms, std::optional<std::uint64_t> expires_in_s) {
  // Every addition and multiplication below saturates at this value instead of wrapping.
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  if (!expires_in_s) {
    return now_ms > kMax - kDefaultLifetimeMs ? kMax : now_ms + kDefaultLifetimeMs;
  }
  // Checked before multiplying, since seconds above max/1000 would overflow the conversion to
  // milliseconds. Example: expires_in 3600 with now_ms 1,000 gives 1,000 + 3,600,000 = 3,601,000.
  if (*expires_in_s > kMax / 1000) {
    return kMax;
  }
  const std::uint64_t lifetime = *expires_in_s * 1000;
  return now_ms > kMax - lifetime ? kMax : now_ms + lifetime;
}

}  // namespace

TokenResponse parse_token_response(std::string_view body) {
  // A body that does not parse yields an all-empty response, which read_token_answer then treats
  // as an Exchange error.
  const auto object = parse_json_object(body, {"access_token", "refresh_token", "expires_in", "error"});
  if (!object) {
    return {};
  }
  TokenResponse response;
  // One failed read discards the whole answer, not just that member.
  if (!read_optional_string(*object, "access_token", response.access_token) ||
      !read_optional_string(*object, "refresh_token", response.refresh_token) ||
      !read_optional_string(*object, "error", response.error)) {
    return {};
  }
  // A null expires_in counts as absent; a negative or fractional number rejects the whole answer.
  if (const auto it = object->find("expires_in"); it != object->end() && !it->is_null()) {
    if (!it->is_number_unsigned()) {
      return {};
    }
    response.expires_in = it->get<std::uint64_t>();
  }
  return response;
}

std::expected<OAuthTokens, OAuthError> read_token_answer(const HttpResponse& answer,
                                                         const TokenAnswerContext& context) {
  TokenResponse response = parse_token_response(answer.body);
  // A non-200 status fails even with an access token, and a 200 without one falls through to the
  // error branch.
  if (answer.status == 200 && response.access_token) {
    // An empty refresh token counts as missing when one is required.
    if (context.refresh_token_required && (!response.refresh_token || response.refresh_token->empty())) {
      return std::unexpected(OAuthError{OAuthError::Kind::MissingRefreshToken});
    }
    OAuthTokens tokens;
    tokens.accessToken = std::move(*response.access_token);
    // An absent refresh token becomes empty; refresh_tokens then puts the previous one back.
    tokens.refreshToken = response.refresh_token.value_or("");
    tokens.expiresAt = expiry(context.now_ms, response.expires_in);
    tokens.clientId = context.client_id;
    tokens.tokenEndpoint = context.token_endpoint;
    tokens.resource = context.resource;
    return tokens;
  }
  // Uses the answer's error value when it is non-empty, otherwise the status in decimal, so a 400
  // without an error member gives "400".
  std::string message =
      response.error && !response.error->empty() ? std::move(*response.error) : std::to_string(answer.status);
  return std::unexpected(OAuthError{OAuthError::Kind::Exchange, std::move(message)});
}

}  // namespace pendulite
