/*
 * Makes a fresh PKCE verifier, its S256 challenge and a state value from the random source; if
 * either draw fails, the error is that source's text.
 */
#include "oauth/pkce.hpp"

#include "crypto/base64.hpp"
#include "crypto/random.hpp"
#include "crypto/sha256.hpp"

namespace pendulite {

// The challenge hashes the verifier's Base64url text, not its raw bytes, and encodes the 32-byte
// digest the same way.
std::string pkce_challenge(const std::string& verifier) { return base64url_encode(sha256(std::string_view(verifier))); }

std::expected<PkceParams, std::string> new_pkce() {
  auto verifier_bytes = random_bytes(32);
  if (!verifier_bytes) {
    return std::unexpected(verifier_bytes.error());
  }
  auto state_bytes = random_bytes(16);
  if (!state_bytes) {
    return std::unexpected(state_bytes.error());
  }
  PkceParams params;
  params.verifier = base64url_encode(*verifier_bytes);
  params.challenge = pkce_challenge(params.verifier);
  params.state = base64url_encode(*state_bytes);
  return params;
}

}  // namespace pendulite
