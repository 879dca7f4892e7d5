#include "updates/minisign.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "crypto/base64.hpp"

namespace pendulite {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// Lines without their terminators; "\r\n" is accepted as files written on Windows have it.
std::vector<std::string_view> lines_of(std::string_view text) {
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

bool ed25519_verify(const MinisignPublicKey& key, ByteView signature, ByteView message) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()), EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!pkey || !context) return false;
  if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(context.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

std::expected<Bytes, std::string> blake2b512(ByteView data) {
  Bytes digest(64);
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_blake2b512(), nullptr) != 1 || size != 64) {
    return std::unexpected("BLAKE2b-512 is not available");
  }
  return digest;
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
  if (lines.size() < 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix)) {
    return std::unexpected("the signature is not a minisign signature file");
  }
  auto signature = base64_decode(lines[1]);
  if (!signature || signature->size() != 74) return std::unexpected("the signature line is malformed");
  const std::string_view algorithm = as_text(ByteView(*signature).first(2));
  if (algorithm != "Ed" && algorithm != "ED") return std::unexpected("the signature's algorithm is not supported");
  if (!std::equal(key.key_id.begin(), key.key_id.end(), signature->begin() + 2)) {
    return std::unexpected("the signature was made with another key");
  }
  const ByteView file_signature = ByteView(*signature).subspan(10, 64);

  bool file_ok = false;
  if (algorithm == "ED") {
    auto digest = blake2b512(data);
    if (!digest) return std::unexpected(digest.error());
    file_ok = ed25519_verify(key, file_signature, *digest);
  } else {
    file_ok = ed25519_verify(key, file_signature, data);
  }
  if (!file_ok) return std::unexpected("the signature does not match the file");

  const std::string_view trusted_comment = lines[2].substr(kTrustedPrefix.size());
  auto global = base64_decode(lines[3]);
  if (!global || global->size() != 64) return std::unexpected("the global signature is malformed");
  Bytes signed_comment(file_signature.begin(), file_signature.end());
  signed_comment.insert(signed_comment.end(), trusted_comment.begin(), trusted_comment.end());
  if (!ed25519_verify(key, *global, signed_comment)) {
    return std::unexpected("the trusted comment's signature does not match");
  }
  return VerifiedSignature{std::string(trusted_comment)};
}

}  // namespace pendulite
