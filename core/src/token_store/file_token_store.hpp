#pragma once
// The token set in an encrypted file whose key lives in the operating system's credential store.
#include <array>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>

#include "crypto/aes_gcm.hpp"
#include "platform/credential_store.hpp"
#include "token_store/token_store.hpp"

namespace pendulite {

// Credential entries: the file key as Base64, and the clear-text token set of earlier versions.
inline constexpr std::string_view kTokenKeyEntry = "oauth-key";
inline constexpr std::string_view kLegacyTokensEntry = "oauth";

// The file key once read or created. Production shares one per process; tests bring their own so
// that each starts from an empty cache. Always locked after the session mutex, never before.
class TokenKeyCache {
public:
  [[nodiscard]] static TokenKeyCache& process_wide();

private:
  friend class FileTokenStore;
  std::mutex mutex_;
  std::optional<std::array<std::uint8_t, kAesKeySize>> key_;
};

class FileTokenStore final : public TokenStore {
public:
  FileTokenStore(std::filesystem::path file, CredentialStore& credentials,
                 TokenKeyCache& cache = TokenKeyCache::process_wide());

  [[nodiscard]] std::expected<std::optional<OAuthTokens>, TokenStoreError> load_tokens() override;
  [[nodiscard]] std::expected<void, TokenStoreError> save_tokens(const OAuthTokens& tokens) override;
  [[nodiscard]] std::expected<void, TokenStoreError> clear_tokens() override;
  [[nodiscard]] std::expected<bool, TokenStoreError> load_needs_unlock() override;

  [[nodiscard]] const std::filesystem::path& file() const { return file_; }

private:
  using Key = std::array<std::uint8_t, kAesKeySize>;
  [[nodiscard]] std::expected<Key, TokenStoreError> key();
  [[nodiscard]] std::expected<std::optional<OAuthTokens>, TokenStoreError> load_legacy();
  [[nodiscard]] std::expected<void, TokenStoreError> write_file(const OAuthTokens& tokens);

  std::filesystem::path file_;
  CredentialStore& credentials_;
  TokenKeyCache& cache_;
};

}  // namespace pendulite
