#pragma once
// The two requests to the token endpoint: the authorization code exchange and the refresh.
#include <cstdint>
#include <expected>
#include <string_view>

#include "oauth/callback_request.hpp"
#include "oauth/discovery.hpp"
#include "oauth/oauth_error.hpp"
#include "oauth/pkce.hpp"
#include "platform/http_client.hpp"
#include "token_store/oauth_tokens.hpp"

namespace pendulite {

// Checks the redirect (error first, then state, then code) before anything is sent. `now_ms` is
// the current UTC time in milliseconds, taken just before the call.
[[nodiscard]] std::expected<OAuthTokens, OAuthError> exchange_code(
    HttpClient& http, const DiscoveredEndpoints& endpoints, std::string_view client_id, std::string_view redirect_uri,
    const PkceParams& pkce, const CallbackParams& callback, std::uint64_t now_ms);

// A new set for `tokens`, keeping its refresh token when the answer brings none. Errors: `Http`
// or `Refresh`.
[[nodiscard]] std::expected<OAuthTokens, OAuthError> refresh_tokens(HttpClient& http, const OAuthTokens& tokens,
                                                                    std::uint64_t now_ms);

}  // namespace pendulite
