#include <gcrypt.h>

#include <algorithm>
#include <array>
#include <memory>

#include "crypto/ed25519.hpp"
#include "crypto/gcrypt_win32.hpp"

namespace pendulite {
namespace {

struct SexpRelease {
  void operator()(gcry_sexp_t sexp) const { gcry_sexp_release(sexp); }
};
using Sexp = std::unique_ptr<gcry_sexp, SexpRelease>;

// The group order L = 2^252 + 27742317777372353535851937790883648493, little-endian.
constexpr std::array<std::uint8_t, 32> kOrder{0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                              0xa2, 0xde, 0xf9, 0xde, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                              0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

// RFC 8032 refuses a scalar half S >= L, as OpenSSL does; checked here so that both systems accept
// exactly the same signatures whatever libgcrypt's own leniency.
bool scalar_is_canonical(ByteView s) {
  for (std::size_t i = kOrder.size(); i-- > 0;) {
    if (s[i] != kOrder[i]) return s[i] < kOrder[i];
  }
  return false;  // S == L
}

}  // namespace

bool ed25519_verify(Ed25519PublicKeyView key, ByteView signature, ByteView message) {
  if (signature.size() != kEd25519SignatureSize || !gcrypt_ready()) return false;
  if (!scalar_is_canonical(signature.subspan(32))) return false;
  // "%b" wants a valid pointer even for no bytes.
  static constexpr std::uint8_t kNothing = 0;
  const std::uint8_t* message_data = message.empty() ? &kNothing : message.data();
  gcry_sexp_t raw = nullptr;
  if (gcry_sexp_build(&raw, nullptr, "(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))",
                      static_cast<int>(key.size()), key.data()) != 0) {
    return false;
  }
  const Sexp public_key(raw);
  if (gcry_sexp_build(&raw, nullptr, "(sig-val (eddsa (r %b) (s %b)))", 32, signature.data(), 32,
                      signature.data() + 32) != 0) {
    return false;
  }
  const Sexp signature_sexp(raw);
  if (message.size() > static_cast<std::size_t>(INT32_MAX) ||
      gcry_sexp_build(&raw, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))",
                      static_cast<int>(message.size()), message_data) != 0) {
    return false;
  }
  const Sexp data(raw);
  return gcry_pk_verify(signature_sexp.get(), data.get(), public_key.get()) == 0;
}

}  // namespace pendulite
