/*
 * Keeps OAuth tokens in a sealed file whose key is stored base64-encoded in the credential store
 * and cached process-wide after its first read or creation. A load with no file falls back to the
 * legacy clear-text credential and migrates it into the file. A save writes the file and then
 * drops the legacy entry. The cache's mutex serializes key reads and creation, and clear_tokens
 * holds it while it forgets the key and deletes the file and both entries. Buffers holding key
 * text or token JSON are wiped after use.
 */
#include "token_store/file_token_store.hpp"

#include <system_error>
#include <utility>

#include "crypto/base64.hpp"
#include "crypto/random.hpp"
#include "crypto/wipe.hpp"
#include "token_store/oauth_tokens_json.hpp"
#include "token_store/private_file.hpp"
#include "token_store/token_file.hpp"

namespace pendulite {
namespace {

// Trims ASCII white space only, such as a newline around the stored base64 key; text made only of
// white space gives an empty view.
std::string_view trim_white_space(std::string_view text) {
  constexpr std::string_view kWhite = " \t\n\v\f\r";
  const auto first = text.find_first_not_of(kWhite);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kWhite) - first + 1);
}

// Key material and token JSON should not outlive their use in freed memory.
void wipe(std::string& text) { secure_wipe(text.data(), text.size()); }
void wipe(Bytes& bytes) { secure_wipe(bytes.data(), bytes.size()); }

}  // namespace

TokenKeyCache& TokenKeyCache::process_wide() {
  // A function-local static, so each store using it shares one key cache, built on first use.
  static TokenKeyCache cache;
  return cache;
}

FileTokenStore::FileTokenStore(std::filesystem::path file, CredentialStore& credentials, TokenKeyCache& cache)
    : file_(std::move(file)), credentials_(credentials), cache_(cache) {}

std::expected<FileTokenStore::Key, TokenStoreError> FileTokenStore::key() {
  // The lock spans the whole read-or-create, so two callers cannot each generate and write a
  // different key.
  const std::lock_guard<std::mutex> held(cache_.mutex_);
  if (cache_.key_) return *cache_.key_;

  auto stored = credentials_.read(kTokenKeyEntry);
  if (!stored) return std::unexpected(TokenStoreError::store(std::move(stored.error())));
  Key key{};
  if (stored->has_value()) {
    auto decoded = base64_decode(trim_white_space(**stored));
    wipe(**stored);
    // Undecodable base64 or a key of the wrong length is reported as invalid_json, the same error
    // as a damaged file.
    if (!decoded || decoded->size() != key.size()) {
      if (decoded) wipe(*decoded);
      return std::unexpected(TokenStoreError::invalid_json());
    }
    std::copy(decoded->begin(), decoded->end(), key.begin());
    wipe(*decoded);
  } else {
    // The new random key is written before it is cached, so a failed write caches nothing and the
    // next call tries again.
    if (auto filled = random_bytes(key); !filled) return std::unexpected(TokenStoreError::store(filled.error()));
    auto text = base64_encode(key);
    auto written = credentials_.write(kTokenKeyEntry, text);
    wipe(text);
    if (!written) return std::unexpected(TokenStoreError::store(std::move(written.error())));
  }
  cache_.key_ = key;
  return key;
}

std::expected<std::optional<OAuthTokens>, TokenStoreError> FileTokenStore::load_tokens() {
  // Like a missing file, metadata that cannot be read sends the load to the legacy credential.
  std::error_code error;
  if (const auto status = std::filesystem::status(file_, error); error || !std::filesystem::exists(status)) {
    return load_legacy();
  }

  // The key is read or created only once a file is known to exist.
  const auto file_key = key();
  if (!file_key) return std::unexpected(file_key.error());
  auto bytes = read_whole_file(file_);
  if (!bytes) return std::unexpected(TokenStoreError::store(std::move(bytes.error())));
  auto plaintext = open_token_file(*file_key, *bytes);
  // A file that will not open with the key and JSON that will not parse both give invalid_json.
  if (!plaintext) return std::unexpected(TokenStoreError::invalid_json());
  auto tokens = oauth_tokens_from_json(*plaintext);
  wipe(*plaintext);
  if (!tokens) return std::unexpected(TokenStoreError::invalid_json());
  return tokens;
}

std::expected<bool, TokenStoreError> FileTokenStore::load_needs_unlock() {
  std::error_code error;
  if (const auto status = std::filesystem::status(file_, error); error || !std::filesystem::exists(status)) {
    // With no file, only the lock state of the legacy entry matters.
    return credentials_.is_locked(kLegacyTokensEntry);
  }
  {
    const std::lock_guard<std::mutex> held(cache_.mutex_);
    // A cached key opens the file without the credential store, so no unlock is needed.
    if (cache_.key_) return false;
  }
  if (!credentials_.is_locked(kTokenKeyEntry)) return false;
  // What can be told without the key is told now, as the load would.
  auto bytes = read_whole_file(file_);
  if (!bytes) return std::unexpected(TokenStoreError::store(std::move(bytes.error())));
  if (bytes->size() < kTokenFileMinSize || bytes->front() != kTokenFileVersion) {
    return std::unexpected(TokenStoreError::invalid_json());
  }
  return true;
}

std::expected<std::optional<OAuthTokens>, TokenStoreError> FileTokenStore::load_legacy() {
  auto stored = credentials_.read(kLegacyTokensEntry);
  if (!stored) return std::unexpected(TokenStoreError::store(std::move(stored.error())));
  // No legacy entry either: nothing is stored, which is not an error.
  if (!stored->has_value()) return std::nullopt;
  auto tokens = oauth_tokens_from_json(**stored);
  wipe(**stored);
  if (!tokens) return std::unexpected(TokenStoreError::invalid_json());
  // The file is written before the legacy entry goes, so a failed write keeps the legacy entry and
  // fails the load.
  if (auto written = write_file(*tokens); !written) return std::unexpected(written.error());
  // The set is safe in the file now; a leftover clear-text copy is retried on the next save.
  (void)credentials_.remove(kLegacyTokensEntry);
  return tokens;
}

std::expected<void, TokenStoreError> FileTokenStore::write_file(const OAuthTokens& tokens) {
  const auto file_key = key();
  if (!file_key) return std::unexpected(file_key.error());
  auto json = oauth_tokens_to_json(tokens);
  auto sealed = seal_token_file(*file_key, json);
  wipe(json);
  if (!sealed) return std::unexpected(TokenStoreError::store(std::move(sealed.error())));
  if (auto written = write_private_file(file_, *sealed); !written) {
    return std::unexpected(TokenStoreError::store(std::move(written.error())));
  }
  return {};
}

std::expected<void, TokenStoreError> FileTokenStore::save_tokens(const OAuthTokens& tokens) {
  // The legacy entry is removed only after the file is written, and a failure to remove it does
  // not fail the save.
  if (auto written = write_file(tokens); !written) return written;
  (void)credentials_.remove(kLegacyTokensEntry);
  return {};
}

std::expected<void, TokenStoreError> FileTokenStore::clear_tokens() {
  // Held to the end, so no load or save can cache a key whose credential is about to go.
  const std::lock_guard<std::mutex> held(cache_.mutex_);
  // The key bytes are wiped before reset, because resetting the optional does not clear them.
  if (cache_.key_) secure_wipe(cache_.key_->data(), cache_.key_->size());
  cache_.key_.reset();

  // The file goes first, then the key entry, then the legacy entry; the first failure stops the
  // rest.
  if (auto removed = remove_file(file_); !removed) {
    return std::unexpected(TokenStoreError::store(std::move(removed.error())));
  }
  for (const auto entry : {kTokenKeyEntry, kLegacyTokensEntry}) {
    if (auto removed = credentials_.remove(entry); !removed) {
      return std::unexpected(TokenStoreError::store(std::move(removed.error())));
    }
  }
  return {};
}

}  // namespace pendulite
