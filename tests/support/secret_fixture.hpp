#pragma once
// What the keyring tests store: a service name of each run's own, so that a run on a developer's desktop
// never touches the agent's real entries, and a set of tokens to store.
#include <unistd.h>

#include <random>
#include <string>

#include "platform/credential_store.hpp"
#include "token_store/oauth_tokens.hpp"

namespace pendulite::test {

inline std::string test_service() {
  std::random_device random;
  return std::string(kCredentialService) + ".test-" + std::to_string(::getpid()) + "-" + std::to_string(random());
}

inline OAuthTokens sample_tokens() {
  return {"access-1",
          "refresh-1",
          1'700'000'000'000ULL,
          "Xq7pLm2VdR9sKt4B",
          "https://clerk.example/oauth/token",
          "https://pendulite.io"};
}

}  // namespace pendulite::test
