/*
 * BLAKE2b-512 via OpenSSL's one-shot EVP digest; a failing call or a digest of another length
 * becomes the error.
 */
#include <openssl/evp.h>

#include "crypto/blake2b.hpp"

namespace pendulite {

std::expected<Bytes, std::string> blake2b512(ByteView data) {
  Bytes digest(kBlake2b512Size);
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_blake2b512(), nullptr) != 1 ||
      size != kBlake2b512Size) {
    return std::unexpected("BLAKE2b-512 is not available");
  }
  return digest;
}

}  // namespace pendulite
