/*
 * Seals and opens the versioned token file: sealing puts a version byte and a fresh random nonce
 * before the AES-256-GCM output, and opening checks both before decrypting.
 */
#include "token_store/token_file.hpp"

#include <array>

#include "crypto/random.hpp"

namespace pendulite {

std::expected<Bytes, std::string> seal_token_file(AesKeyView key, std::string_view plaintext) {
  // Each seal draws a new random nonce instead of reusing one under the same key.
  std::array<std::uint8_t, kGcmNonceSize> nonce{};
  if (auto filled = random_bytes(nonce); !filled) return std::unexpected(filled.error());
  auto sealed = aes256_gcm_seal(key, nonce, as_bytes(plaintext));
  if (!sealed) return std::unexpected(sealed.error());
  Bytes file;
  file.reserve(1 + nonce.size() + sealed->size());
  file.push_back(kTokenFileVersion);
  file.insert(file.end(), nonce.begin(), nonce.end());
  file.insert(file.end(), sealed->begin(), sealed->end());
  return file;
}

std::optional<std::string> open_token_file(AesKeyView key, ByteView file) {
  // This size check keeps the subspans below in range; with the header's 12-byte nonce and 16-byte
  // tag, 29 bytes is the smallest file accepted.
  if (file.size() < kTokenFileMinSize || file[0] != kTokenFileVersion) return std::nullopt;
  const GcmNonceView nonce(file.subspan(1, kGcmNonceSize).data(), kGcmNonceSize);
  const auto plaintext = aes256_gcm_open(key, nonce, file.subspan(1 + kGcmNonceSize));
  // A wrong key and altered bytes both end here as nothing, without being told apart.
  if (!plaintext) return std::nullopt;
  return std::string(as_text(*plaintext));
}

}  // namespace pendulite
