/*
 * Turns error kinds into the text the user sees. The kinds that carry a message embed it, and
 * Discover uses the wrapped DiscoverError's text.
 */
#include "oauth/oauth_error.hpp"

namespace pendulite {

std::string DiscoverError::text() const {
  switch (kind) {
    case Kind::ClerkNotConfigured:
      return "Clerk is not configured on this server";
    case Kind::Unreachable:
      return "could not read the OAuth authorization-server document";
  }
  // Only a value outside the enum's kinds falls through here, and it gives an empty text.
  return {};
}

std::string OAuthError::text() const {
  switch (kind) {
    case Kind::Http:
      return message;
    case Kind::Denied:
      return "authorization failed: " + message;
    case Kind::StateMismatch:
      return "authorization state mismatch";
    case Kind::MissingCode:
      return "authorization returned no code";
    case Kind::Exchange:
      return "token exchange failed (" + message + ")";
    case Kind::MissingRefreshToken:
      return "token exchange returned no refresh_token (ask Clerk for offline_access)";
    case Kind::Refresh:
      return "token refresh failed (" + message + ")";
    case Kind::InvalidEndpoint:
      return "authorization server returned a non-http(s) endpoint";
    case Kind::Discover:
      return discover.text();
  }
  return {};
}

}  // namespace pendulite
