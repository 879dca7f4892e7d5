/*
 * BLAKE2b-512 via libgcrypt, hashing the buffer in one call once the library is initialised and
 * reports the algorithm at kBlake2b512Size bytes.
 */
#include <gcrypt.h>

#include "crypto/blake2b.hpp"
#include "crypto/gcrypt_win32.hpp"

namespace pendulite {

std::expected<Bytes, std::string> blake2b512(ByteView data) {
  if (!gcrypt_ready() || gcry_md_test_algo(GCRY_MD_BLAKE2B_512) != 0 ||
      gcry_md_get_algo_dlen(GCRY_MD_BLAKE2B_512) != kBlake2b512Size) {
    return std::unexpected("BLAKE2b-512 is not available");
  }
  Bytes digest(kBlake2b512Size);
  gcry_md_hash_buffer(GCRY_MD_BLAKE2B_512, digest.data(), data.data(), data.size());
  return digest;
}

}  // namespace pendulite
