// The token file decoder and everything a token file's bytes reach: the version and length checks,
// AES-GCM opening, the token set's JSON, and the strict Base64 of the key credential.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "crypto/base64.hpp"
#include "token_store/oauth_tokens_json.hpp"
#include "token_store/token_file.hpp"

namespace {

constexpr std::array<std::uint8_t, pendulite::kAesKeySize> kKey = {
    0x60, 0x3d, 0xeb, 0x10, 0x15, 0xca, 0x71, 0xbe, 0x2b, 0x73, 0xae, 0xf0, 0x85, 0x7d, 0x77, 0x81,
    0x1f, 0x35, 0x2c, 0x07, 0x3b, 0x61, 0x08, 0xd7, 0x2d, 0x98, 0x10, 0xa3, 0x09, 0x14, 0xdf, 0xf4};

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pendulite;
  const ByteView bytes(data, size);
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // As a token file: arbitrary bytes almost never verify, but must never crash.
  if (const auto plaintext = open_token_file(kKey, bytes)) (void)oauth_tokens_from_json(*plaintext);

  // As the plaintext of a genuine file: sealing then opening gives it back, and a token set read
  // from it survives writing and reading unchanged.
  if (const auto sealed = seal_token_file(kKey, text)) {
    check(sealed->size() == text.size() + kTokenFileMinSize);
    const auto opened = open_token_file(kKey, *sealed);
    check(opened.has_value() && *opened == text);
    if (const auto tokens = oauth_tokens_from_json(text)) {
      check(oauth_tokens_from_json(oauth_tokens_to_json(*tokens)) == tokens);
    }
  }

  // As the key credential: only canonical Base64 decodes, so decoding and encoding again is exact.
  if (const auto decoded = base64_decode(text)) check(base64_encode(*decoded) == text);
  return 0;
}
