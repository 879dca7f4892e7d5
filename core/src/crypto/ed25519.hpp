#pragma once
// Ed25519 signature verification (RFC 8032, the pure variant: the message itself is signed).
#include <cstdint>
#include <span>

#include "crypto/bytes.hpp"

namespace pendulite {

inline constexpr std::size_t kEd25519PublicKeySize = 32;
inline constexpr std::size_t kEd25519SignatureSize = 64;

using Ed25519PublicKeyView = std::span<const std::uint8_t, kEd25519PublicKeySize>;

// Whether the signature is a valid one of the message under the key. A signature of another size, a
// key that is not a curve point or a non-canonical scalar half all count as not valid.
[[nodiscard]] bool ed25519_verify(Ed25519PublicKeyView key, ByteView signature, ByteView message);

}  // namespace pendulite
