#pragma once
// The address the browser is sent to for the user's consent.
#include <expected>
#include <string>
#include <string_view>

#include "oauth/discovery.hpp"
#include "oauth/oauth_error.hpp"
#include "oauth/pkce.hpp"

namespace pendulite {

inline constexpr std::string_view kOAuthScope = "openid profile email offline_access";

// The authorization endpoint with the request's parameters appended after any query it already
// has; `InvalidEndpoint` when the endpoint is not an absolute http(s) URL with a host.
[[nodiscard]] std::expected<std::string, OAuthError> authorize_url(const DiscoveredEndpoints& endpoints,
                                                                   std::string_view client_id,
                                                                   std::string_view redirect_uri,
                                                                   const PkceParams& pkce,
                                                                   std::string_view device_name);

}  // namespace pendulite
