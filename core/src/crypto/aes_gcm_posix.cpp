#include "crypto/aes_gcm.hpp"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <algorithm>
#include <array>
#include <climits>
#include <memory>

#include "crypto/openssl_error.hpp"

namespace pendulite {
namespace {

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

}  // namespace

std::expected<Bytes, std::string> aes256_gcm_seal(AesKeyView key, GcmNonceView nonce, ByteView plaintext) {
  if (plaintext.size() > static_cast<std::size_t>(INT_MAX) - kGcmTagSize) {
    return std::unexpected(std::string("plaintext too large to encrypt"));
  }
  const CipherContext context(EVP_CIPHER_CTX_new());
  Bytes out(plaintext.size() + kGcmTagSize);
  int written = 0;
  int final_written = 0;
  // GCM's default IV length is 12 bytes, so the nonce can go in with the key.
  if (!context || EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1 ||
      EVP_EncryptUpdate(context.get(), out.data(), &written, plaintext.data(), static_cast<int>(plaintext.size())) !=
          1 ||
      EVP_EncryptFinal_ex(context.get(), out.data() + written, &final_written) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kGcmTagSize),
                          out.data() + plaintext.size()) != 1) {
    OPENSSL_cleanse(out.data(), out.size());
    return std::unexpected("encryption failed: " + openssl_error_text());
  }
  return out;
}

std::optional<Bytes> aes256_gcm_open(AesKeyView key, GcmNonceView nonce, ByteView sealed) {
  if (sealed.size() < kGcmTagSize || sealed.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
  const std::size_t text_size = sealed.size() - kGcmTagSize;
  const CipherContext context(EVP_CIPHER_CTX_new());
  Bytes out(text_size);
  // The tag is copied because OpenSSL's control call takes a non-const pointer.
  std::array<std::uint8_t, kGcmTagSize> tag{};
  std::copy(sealed.begin() + static_cast<std::ptrdiff_t>(text_size), sealed.end(), tag.begin());
  int written = 0;
  int final_written = 0;
  const bool opened =
      context && EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) == 1 &&
      EVP_DecryptUpdate(context.get(), out.data(), &written, sealed.data(), static_cast<int>(text_size)) == 1 &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kGcmTagSize), tag.data()) == 1 &&
      EVP_DecryptFinal_ex(context.get(), out.data() + written, &final_written) == 1;
  if (!opened) {
    // Unverified plaintext must not linger in freed memory either.
    OPENSSL_cleanse(out.data(), out.size());
    ERR_clear_error();
    return std::nullopt;
  }
  return out;
}

}  // namespace pendulite
