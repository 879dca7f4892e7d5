#pragma once
// BLAKE2b with a 512-bit digest and no key (RFC 7693), as minisign hashes large files with it.
#include <expected>
#include <string>

#include "crypto/bytes.hpp"

namespace pendulite {

inline constexpr std::size_t kBlake2b512Size = 64;

// The 64-byte digest; the error says the system's crypto library lacks the algorithm.
[[nodiscard]] std::expected<Bytes, std::string> blake2b512(ByteView data);

}  // namespace pendulite
