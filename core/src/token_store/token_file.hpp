#pragma once
// The byte layout of the token file: version 0x01, a 12-byte nonce, the AES-256-GCM ciphertext of the
// token set's JSON, and the 16-byte tag.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/aes_gcm.hpp"

namespace pendulite {

inline constexpr std::uint8_t kTokenFileVersion = 0x01;
// Version, nonce and tag around an empty ciphertext.
inline constexpr std::size_t kTokenFileMinSize = 1 + kGcmNonceSize + kGcmTagSize;

// Encrypts the plaintext under a fresh random nonce; the error is the random source's or OpenSSL's text.
[[nodiscard]] std::expected<Bytes, std::string> seal_token_file(AesKeyView key, std::string_view plaintext);

// The plaintext, or nothing when the bytes are too short, of another version, or fail to verify.
[[nodiscard]] std::optional<std::string> open_token_file(AesKeyView key, ByteView file);

}  // namespace pendulite
