#pragma once
#include <cstdint>
#include <string>

namespace pendulite {

// The token set; member order and names are also its JSON's.
// NOLINTBEGIN(readability-identifier-naming)
struct OAuthTokens {
  std::string accessToken;
  std::string refreshToken;
  std::uint64_t expiresAt = 0;
  std::string clientId;
  std::string tokenEndpoint;
  std::string resource;

  bool operator==(const OAuthTokens&) const = default;
};
// NOLINTEND(readability-identifier-naming)

}  // namespace pendulite
