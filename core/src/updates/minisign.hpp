#pragma once
// Verification of minisign signatures (Ed25519, plain or over a BLAKE2b-512 digest of the file),
// including the global signature that binds the trusted comment to the file's signature.
#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "crypto/bytes.hpp"

namespace pendulite {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// The key from the Base64 of a whole minisign public-key file (its comment line and key line).
[[nodiscard]] std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view base64_file);

struct VerifiedSignature {
  // The trusted comment, which the global signature proves came with this signature.
  std::string trusted_comment;
};

// Checks the Base64 of a whole minisign signature file against the data and the key. The error
// is a short reason; nothing about the data may be trusted unless this succeeds.
[[nodiscard]] std::expected<VerifiedSignature, std::string> verify_minisign(const MinisignPublicKey& key,
                                                                            std::string_view base64_signature_file,
                                                                            ByteView data);

}  // namespace pendulite
