#include "crypto/sha256.hpp"

#include <openssl/sha.h>

namespace pendulite {

Sha256Digest sha256(ByteView data) {
  Sha256Digest digest{};
  // The one-shot form cannot fail for in-memory input.
  SHA256(data.data(), data.size(), digest.data());
  return digest;
}

}  // namespace pendulite
