#pragma once
// Where the token set survives restarts. One instance is created at start-up and shared by every thread.
#include <expected>
#include <optional>

#include "token_store/oauth_tokens.hpp"
#include "token_store/token_store_error.hpp"

namespace pendulite {

class TokenStore {
public:
  virtual ~TokenStore() = default;
  // The stored set, or nothing when signed out.
  [[nodiscard]] virtual std::expected<std::optional<OAuthTokens>, TokenStoreError> load_tokens() = 0;
  [[nodiscard]] virtual std::expected<void, TokenStoreError> save_tokens(const OAuthTokens& tokens) = 0;
  [[nodiscard]] virtual std::expected<void, TokenStoreError> clear_tokens() = 0;
  // Whether load_tokens cannot read the stored set until the user unlocks the credential store.
  // Never asks the user. A file damaged in a way seen without its key gives load_tokens' error.
  [[nodiscard]] virtual std::expected<bool, TokenStoreError> load_needs_unlock() { return false; }
};

}  // namespace pendulite
