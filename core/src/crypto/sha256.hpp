/*
 * SHA-256 over bytes, and over text by hashing its bytes without a copy; the byte form has a
 * separate implementation for each system.
 */
#pragma once
// SHA-256 (FIPS 180-4).
#include <array>
#include <cstdint>

#include "crypto/bytes.hpp"

namespace pendulite {

inline constexpr std::size_t kSha256Size = 32;
using Sha256Digest = std::array<std::uint8_t, kSha256Size>;

[[nodiscard]] Sha256Digest sha256(ByteView data);
[[nodiscard]] inline Sha256Digest sha256(std::string_view text) { return sha256(as_bytes(text)); }

}  // namespace pendulite
