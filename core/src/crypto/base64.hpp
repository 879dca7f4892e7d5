#pragma once
// Base64 of RFC 4648: the standard alphabet with padding, and the URL-safe alphabet without it.
#include <optional>
#include <string>
#include <string_view>

#include "crypto/bytes.hpp"

namespace pendulite {

// Standard alphabet ("+", "/"), padded with "=" to a multiple of four characters.
[[nodiscard]] std::string base64_encode(ByteView data);

// Strict inverse of base64_encode: padding required, no white space or other characters, and the
// unused bits of the last character zero, so every byte sequence has exactly one accepted text.
[[nodiscard]] std::optional<Bytes> base64_decode(std::string_view text);

// URL-safe alphabet ("-", "_") with no padding, as PKCE and JWTs use it.
[[nodiscard]] std::string base64url_encode(ByteView data);

}  // namespace pendulite
