#pragma once
// The per-attempt secrets of a sign-in: the PKCE verifier and challenge (S256) and the state.
#include <expected>
#include <string>

namespace pendulite {

struct PkceParams {
  std::string verifier;   // 32 random bytes, Base64url without padding (43 characters)
  std::string challenge;  // SHA-256 of the verifier text, Base64url without padding (43 characters)
  std::string state;      // 16 random bytes, Base64url without padding (22 characters)
};

// The error is the random source's text.
[[nodiscard]] std::expected<PkceParams, std::string> new_pkce();

// The S256 challenge of a verifier.
[[nodiscard]] std::string pkce_challenge(const std::string& verifier);

}  // namespace pendulite
