#pragma once
// Cryptographic random bytes: OpenSSL's generator (seeded from the operating system's source) on Linux,
// the system's preferred generator of CNG on Windows.
#include <expected>
#include <span>
#include <string>

#include "crypto/bytes.hpp"

namespace pendulite {

// Fills the buffer; the error is a text naming the failure.
[[nodiscard]] std::expected<void, std::string> random_bytes(std::span<std::uint8_t> out);
[[nodiscard]] std::expected<Bytes, std::string> random_bytes(std::size_t count);

}  // namespace pendulite
