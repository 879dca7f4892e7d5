#pragma once
// The errors of discovery and sign-in; their texts reach the user unchanged.
#include <string>

namespace pendulite {

struct DiscoverError {
  enum class Kind { ClerkNotConfigured, Unreachable };
  Kind kind;

  [[nodiscard]] std::string text() const;
  bool operator==(const DiscoverError&) const = default;
};

struct OAuthError {
  enum class Kind {
    Http,    // message: the transport's text
    Denied,  // message: the authorization server's error value
    StateMismatch,
    MissingCode,
    Exchange,  // message: the token endpoint's error value, or the status in decimal
    MissingRefreshToken,
    Refresh,  // message: as for Exchange
    InvalidEndpoint,
    Discover,  // discover: the wrapped error
  };
  Kind kind;
  std::string message{};
  DiscoverError discover{DiscoverError::Kind::Unreachable};

  [[nodiscard]] std::string text() const;
  bool operator==(const OAuthError&) const = default;
};

}  // namespace pendulite
