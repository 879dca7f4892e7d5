/*
 * Forwards to OPENSSL_cleanse.
 */
#include <openssl/crypto.h>

#include "crypto/wipe.hpp"

namespace pendulite {

void secure_wipe(void* data, std::size_t size) { OPENSSL_cleanse(data, size); }

}  // namespace pendulite
