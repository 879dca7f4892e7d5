/*
 * Fills the buffer from RAND_bytes in pieces of at most INT_MAX bytes, since its length is an int;
 * the first failing piece returns OpenSSL's error text.
 */
#include "crypto/random.hpp"

#include <openssl/rand.h>
#include <algorithm>
#include <climits>

#include "crypto/openssl_error.hpp"

namespace pendulite {

std::expected<void, std::string> random_bytes(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const std::size_t chunk = std::min<std::size_t>(out.size() - done, INT_MAX);
    if (RAND_bytes(out.data() + done, static_cast<int>(chunk)) != 1) {
      return std::unexpected("the system random source failed: " + openssl_error_text());
    }
    done += chunk;
  }
  return {};
}

}  // namespace pendulite
