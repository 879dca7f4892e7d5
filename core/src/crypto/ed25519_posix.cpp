/*
 * Ed25519 verification through OpenSSL: the raw key becomes an EVP key, and a one-shot
 * DigestVerify with no digest checks the signature over the whole message. Failure to build the
 * key or context counts as not valid.
 */
#include <openssl/evp.h>

#include <memory>

#include "crypto/ed25519.hpp"

namespace pendulite {

bool ed25519_verify(Ed25519PublicKeyView key, ByteView signature, ByteView message) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!pkey || !context) return false;
  if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(context.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

}  // namespace pendulite
