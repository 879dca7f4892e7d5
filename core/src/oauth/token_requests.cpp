/*
 * Builds and sends the two POST requests to the token endpoint, both form-encoded and asking for
 * JSON. Each answer goes to read_token_answer with a context that binds the new set to the same
 * client, endpoint and resource. exchange_code checks the redirect callback before any request is
 * sent. refresh_tokens takes every field from the stored set and relabels exchange failures as
 * Refresh. A transport failure comes back as Http with the client's message.
 */
#include "oauth/token_requests.hpp"

#include "oauth/endpoint.hpp"
#include "oauth/form_urlencoded.hpp"
#include "oauth/token_answer.hpp"

namespace pendulite {
namespace {

// Shared by both requests; the accept header asks for the JSON body that parse_token_response
// reads.
const HttpHeaders kFormHeaders = {
    {"content-type", "application/x-www-form-urlencoded"},
    {"accept", "application/json"},
};

}  // namespace

std::expected<OAuthTokens, OAuthError> exchange_code(HttpClient& http, const DiscoveredEndpoints& endpoints,
                                                     std::string_view client_id, std::string_view redirect_uri,
                                                     const PkceParams& pkce, const CallbackParams& callback,
                                                     std::uint64_t now_ms) {
  // A denial is reported first, even when the redirect also lacks a state or a code.
  if (callback.error) {
    return std::unexpected(OAuthError{OAuthError::Kind::Denied, *callback.error});
  }
  // The state ties the redirect to this attempt; anything else may be a forged redirect.
  if (!callback.state || *callback.state != pkce.state) {
    return std::unexpected(OAuthError{OAuthError::Kind::StateMismatch});
  }
  // Only reached once the state matched, so a code is never sent for a foreign attempt.
  if (!callback.code) {
    return std::unexpected(OAuthError{OAuthError::Kind::MissingCode});
  }
  // The verifier goes with this attempt's PKCE parameters, whose state was checked above; resource
  // binds the token to the discovered resource.
  const std::string body = form_encode(FormPairs{
      {"grant_type", "authorization_code"},
      {"code", *callback.code},
      {"redirect_uri", std::string(redirect_uri)},
      {"client_id", std::string(client_id)},
      {"code_verifier", pkce.verifier},
      {"resource", endpoints.resource},
  });
  // The token endpoint URL is built from the discovered endpoints, not from anything in the
  // callback.
  const auto answer = http.send("POST", request_url(endpoints.token_endpoint), kFormHeaders, body);
  if (!answer) {
    return std::unexpected(OAuthError{OAuthError::Kind::Http, answer.error()});
  }
  // The final true requires a refresh token, so a first exchange that returns none yields
  // MissingRefreshToken.
  return read_token_answer(
      *answer, TokenAnswerContext{std::string(client_id), endpoints.token_endpoint, endpoints.resource, now_ms, true});
}

std::expected<OAuthTokens, OAuthError> refresh_tokens(HttpClient& http, const OAuthTokens& tokens,
                                                      std::uint64_t now_ms) {
  const std::string body = form_encode(FormPairs{
      {"grant_type", "refresh_token"},
      {"refresh_token", tokens.refreshToken},
      {"client_id", tokens.clientId},
      {"resource", tokens.resource},
  });
  const auto answer = http.send("POST", request_url(tokens.tokenEndpoint), kFormHeaders, body);
  if (!answer) {
    return std::unexpected(OAuthError{OAuthError::Kind::Http, answer.error()});
  }
  // False here because a refresh answer may omit the refresh token; the old one is restored below.
  auto refreshed = read_token_answer(
      *answer, TokenAnswerContext{tokens.clientId, tokens.tokenEndpoint, tokens.resource, now_ms, false});
  if (!refreshed) {
    OAuthError error = refreshed.error();
    // With the requirement off, read_token_answer can only fail with Exchange, which becomes
    // Refresh here.
    if (error.kind == OAuthError::Kind::Exchange) {
      error.kind = OAuthError::Kind::Refresh;
    }
    return std::unexpected(std::move(error));
  }
  // An answer without a refresh token keeps the previous one, so the new set can still be
  // refreshed.
  if (refreshed->refreshToken.empty()) {
    refreshed->refreshToken = tokens.refreshToken;
  }
  return refreshed;
}

}  // namespace pendulite
