/*
 * Allocates count bytes and fills them with the span overload, passing on its error.
 */
#include "crypto/random.hpp"

namespace pendulite {

std::expected<Bytes, std::string> random_bytes(std::size_t count) {
  Bytes out(count);
  if (auto filled = random_bytes(std::span<std::uint8_t>(out)); !filled) return std::unexpected(filled.error());
  return out;
}

}  // namespace pendulite
