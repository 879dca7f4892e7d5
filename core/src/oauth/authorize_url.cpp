#include "oauth/authorize_url.hpp"

#include "oauth/endpoint.hpp"
#include "oauth/form_urlencoded.hpp"

namespace pendulite {

std::expected<std::string, OAuthError> authorize_url(const DiscoveredEndpoints& endpoints, std::string_view client_id,
                                                     std::string_view redirect_uri, const PkceParams& pkce,
                                                     std::string_view device_name) {
  const std::string& endpoint = endpoints.authorization_endpoint;
  if (!is_usable_endpoint(endpoint)) {
    return std::unexpected(OAuthError{OAuthError::Kind::InvalidEndpoint});
  }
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

  // The fragment stays last; an existing query is continued with "&" unless it is empty or
  // already ends with one.
  const std::size_t hash = endpoint.find('#');
  std::string url = endpoint.substr(0, hash);
  const std::string fragment = hash == std::string::npos ? std::string{} : endpoint.substr(hash);
  const std::size_t question = url.find('?');
  if (question == std::string::npos) {
    url.push_back('?');
  } else if (question + 1 < url.size() && url.back() != '&') {
    url.push_back('&');
  }
  url += form_encode(pairs);
  url += fragment;
  return url;
}

}  // namespace pendulite
