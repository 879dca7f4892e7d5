#pragma once
// AES-256 in GCM mode (NIST SP 800-38D) with a 96-bit nonce, a 128-bit tag and no associated data.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "crypto/bytes.hpp"

namespace pendulite {

inline constexpr std::size_t kAesKeySize = 32;
inline constexpr std::size_t kGcmNonceSize = 12;
inline constexpr std::size_t kGcmTagSize = 16;

using AesKeyView = std::span<const std::uint8_t, kAesKeySize>;
using GcmNonceView = std::span<const std::uint8_t, kGcmNonceSize>;

// The ciphertext followed by the tag (plaintext size + 16 bytes). Fails only when the system's cipher
// (OpenSSL; CNG on Windows) does.
[[nodiscard]] std::expected<Bytes, std::string> aes256_gcm_seal(AesKeyView key, GcmNonceView nonce, ByteView plaintext);

// The plaintext of ciphertext-and-tag, or nothing when the input is shorter than a tag or the tag
// does not verify (wrong key, wrong nonce or altered bytes alike).
[[nodiscard]] std::optional<Bytes> aes256_gcm_open(AesKeyView key, GcmNonceView nonce, ByteView sealed);

}  // namespace pendulite
