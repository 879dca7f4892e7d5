/*
 * Builds the consent URL from the discovered endpoints. The authorization endpoint is parsed and
 * checked, the request parameters are form-encoded in a fixed order, and they are placed between
 * the endpoint's own query and its fragment.
 */
#include "oauth/authorize_url.hpp"

#include "oauth/endpoint.hpp"
#include "oauth/form_urlencoded.hpp"

namespace pendulite {

std::expected<std::string, OAuthError> authorize_url(const DiscoveredEndpoints& endpoints, std::string_view client_id,
                                                     std::string_view redirect_uri, const PkceParams& pkce,
                                                     std::string_view device_name) {
  std::optional<Url> endpoint = parse_usable_endpoint(endpoints.authorization_endpoint);
  if (!endpoint) {
    return std::unexpected(OAuthError{OAuthError::Kind::InvalidEndpoint});
  }
  // S256 tells the server that code_challenge is the SHA-256 of the verifier; the server echoes
  // the state on the redirect.
  FormPairs pairs{
      {"client_id", std::string(client_id)},
      {"redirect_uri", std::string(redirect_uri)},
      {"response_type", "code"},
      {"scope", std::string(kOAuthScope)},
      {"code_challenge", pkce.challenge},
      {"code_challenge_method", "S256"},
      {"state", pkce.state},
      {"resource", endpoints.resource},
  };
  if (!device_name.empty()) {
    pairs.emplace_back("device_name", std::string(device_name));
  }

  // The parameters go after any query the endpoint has (joined by "&") and before its fragment.
  const std::optional<std::string> fragment = std::move(endpoint->fragment);
  // The fragment is taken out so that href() ends before it; it is put back after the new
  // parameters.
  endpoint->fragment.reset();
  const bool had_query = endpoint->query.has_value() && !endpoint->query->empty();
  const bool has_question_mark = endpoint->query.has_value();
  std::string url = endpoint->href();
  // Example: ".../auth" gets "?", ".../auth?x=1" gets "&", and ".../auth?" with an empty query
  // gets neither, so no extra separator appears.
  if (!has_question_mark) {
    url.push_back('?');
  } else if (had_query) {
    url.push_back('&');
  }
  url += form_encode(pairs);
  if (fragment) {
    url += "#" + *fragment;
  }
  return url;
}

}  // namespace pendulite
