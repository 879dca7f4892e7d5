#pragma once
// libgcrypt, which carries Ed25519 and BLAKE2b on Windows where CNG lacks them. Windows only.

namespace pendulite {

// Initialises the library once for the process (no secure memory: nothing secret passes through it,
// only public keys, signatures and digests). False when the linked library is unusable.
[[nodiscard]] bool gcrypt_ready();

}  // namespace pendulite
