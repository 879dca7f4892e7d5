/*
 * Verifies minisign signatures. Key and signature each arrive as Base64 of the whole minisign
 * file, which is decoded, split into lines and checked line by line. A signature passes only when
 * the file signature verifies over the data, directly for "Ed" or over its BLAKE2b-512 digest for
 * "ED", and the global signature then verifies over the file signature followed by the trusted
 * comment.
 */
#include "updates/minisign.hpp"

#include <algorithm>
#include <vector>

#include "crypto/base64.hpp"
#include "crypto/blake2b.hpp"
#include "crypto/ed25519.hpp"

namespace pendulite {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// Lines without their terminators; "\r\n" is accepted as files written on Windows have it.
std::vector<std::string_view> lines_of(std::string_view text) {
  // A final newline adds no empty line, since the loop stops once the text is used up.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::expected<std::string, std::string> decode_file(std::string_view base64_file, std::string_view what) {
  auto decoded = base64_decode(base64_file);
  if (!decoded) return std::unexpected(std::string(what) + " is not Base64");
  return std::string(as_text(*decoded));
}

}  // namespace

std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view base64_file) {
  auto file = decode_file(base64_file, "the public key");
  if (!file) return std::unexpected(file.error());
  const auto lines = lines_of(*file);
  if (lines.size() < 2 || !lines[0].starts_with(kUntrustedPrefix)) {
    return std::unexpected("the public key is not a minisign public-key file");
  }
  auto raw = base64_decode(lines[1]);
  // The key line must decode to 42 bytes: "Ed", an 8-byte key id and a 32-byte Ed25519 key, copied
  // out below.
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd') {
    return std::unexpected("the public key is not an Ed25519 minisign key");
  }
  MinisignPublicKey key;
  std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw->begin() + 10, 32, key.key.begin());
  return key;
}

std::expected<VerifiedSignature, std::string> verify_minisign(const MinisignPublicKey& key,
                                                              std::string_view base64_signature_file, ByteView data) {
  auto file = decode_file(base64_signature_file, "the signature");
  if (!file) return std::unexpected(file.error());
  const auto lines = lines_of(*file);
  // The first line is the untrusted comment, the second the signature, the third the trusted
  // comment and the fourth the global signature; any later lines are ignored.
  if (lines.size() < 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix)) {
    return std::unexpected("the signature is not a minisign signature file");
  }
  auto signature = base64_decode(lines[1]);
  // 74 bytes: 2 for the algorithm, the 8-byte key id, then the 64-byte Ed25519 signature.
  if (!signature || signature->size() != 74) return std::unexpected("the signature line is malformed");
  const std::string_view algorithm = as_text(ByteView(*signature).first(2));
  if (algorithm != "Ed" && algorithm != "ED") return std::unexpected("the signature's algorithm is not supported");
  // Comparing key ids first gives a distinct error for a signature made with another key, before
  // any signature check.
  if (!std::equal(key.key_id.begin(), key.key_id.end(), signature->begin() + 2)) {
    return std::unexpected("the signature was made with another key");
  }
  const ByteView file_signature = ByteView(*signature).subspan(10, 64);

  bool file_ok = false;
  if (algorithm == "ED") {
    auto digest = blake2b512(data);
    if (!digest) return std::unexpected(digest.error());
    file_ok = ed25519_verify(key.key, file_signature, *digest);
  } else {
    file_ok = ed25519_verify(key.key, file_signature, data);
  }
  if (!file_ok) return std::unexpected("the signature does not match the file");

  // The comment is taken verbatim after its prefix, so trailing spaces are part of what the global
  // signature covers.
  const std::string_view trusted_comment = lines[2].substr(kTrustedPrefix.size());
  auto global = base64_decode(lines[3]);
  if (!global || global->size() != 64) return std::unexpected("the global signature is malformed");
  Bytes signed_comment(file_signature.begin(), file_signature.end());
  signed_comment.insert(signed_comment.end(), trusted_comment.begin(), trusted_comment.end());
  if (!ed25519_verify(key.key, *global, signed_comment)) {
    return std::unexpected("the trusted comment's signature does not match");
  }
  // The trusted comment is returned only after both signatures have verified.
  return VerifiedSignature{std::string(trusted_comment)};
}

}  // namespace pendulite
