#pragma once
// Finding the service's authorization server: its protected-resource document, then the
// authorization-server metadata.
#include <expected>
#include <string>
#include <string_view>

#include "oauth/oauth_error.hpp"
#include "platform/http_client.hpp"

namespace pendulite {

struct DiscoveredEndpoints {
  std::string resource;
  std::string authorization_endpoint;
  std::string token_endpoint;

  bool operator==(const DiscoveredEndpoints&) const = default;
};

// `server_url` is normalised (no trailing "/").
[[nodiscard]] std::expected<DiscoveredEndpoints, DiscoverError> discover(HttpClient& http, std::string_view server_url);

}  // namespace pendulite
