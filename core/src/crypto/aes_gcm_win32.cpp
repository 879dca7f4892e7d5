/*
 * AES-256-GCM sealing and opening through CNG. Each call takes the process-wide AES-GCM provider
 * from cng_aes_gcm and builds a short-lived key object with KeyHandle. It then points a mode-info
 * block from gcm_info at the nonce and tag, and makes one BCryptEncrypt or BCryptDecrypt call. The
 * sealed form is the ciphertext followed by kGcmTagSize tag bytes: seal writes the tag straight
 * into the end of its output, and open reads it from the end of its input.
 */
#include <climits>

#include "crypto/aes_gcm.hpp"
#include "crypto/cng_win32.hpp"

namespace pendulite {
namespace {

// Owns one CNG key object and destroys it when it leaves scope; copying is deleted, so no two
// owners destroy the same key.
class KeyHandle {
public:
  KeyHandle() = default;
  ~KeyHandle() {
    if (handle_ != nullptr) BCryptDestroyKey(handle_);
  }
  KeyHandle(const KeyHandle&) = delete;
  KeyHandle& operator=(const KeyHandle&) = delete;

  // CNG keeps its own copy of the key material in a key object it allocates itself.
  NTSTATUS generate(const CngProvider& aes, AesKeyView key) {
    return BCryptGenerateSymmetricKey(aes.handle, &handle_, nullptr, 0, const_cast<PUCHAR>(key.data()),
                                      static_cast<ULONG>(key.size()), 0);
  }
  [[nodiscard]] BCRYPT_KEY_HANDLE get() const { return handle_; }

private:
  BCRYPT_KEY_HANDLE handle_ = nullptr;
};

// BCRYPT_INIT_AUTH_MODE_INFO zeroes the block first, so no associated data is authenticated. tag
// is where seal writes the tag and where open reads the one it checks.
BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO gcm_info(GcmNonceView nonce, std::uint8_t* tag) {
  BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info;
  BCRYPT_INIT_AUTH_MODE_INFO(info);
  info.pbNonce = const_cast<PUCHAR>(nonce.data());
  info.cbNonce = static_cast<ULONG>(nonce.size());
  info.pbTag = tag;
  info.cbTag = static_cast<ULONG>(kGcmTagSize);
  return info;
}

}  // namespace

std::expected<Bytes, std::string> aes256_gcm_seal(AesKeyView key, GcmNonceView nonce, ByteView plaintext) {
  // Each size later passes through ULONG, and the output adds kGcmTagSize bytes, so this limit
  // keeps the whole sealed buffer within INT_MAX.
  if (plaintext.size() > static_cast<std::size_t>(INT_MAX) - kGcmTagSize) {
    return std::unexpected(std::string("plaintext too large to encrypt"));
  }
  const CngProvider& aes = cng_aes_gcm();
  if (aes.handle == nullptr) return std::unexpected("encryption failed: " + ntstatus_text(aes.status));
  KeyHandle key_handle;
  NTSTATUS status = key_handle.generate(aes, key);
  // Allocated before the key status is checked, so a key failure reaches the same wipe-and-return
  // path below; the last kGcmTagSize bytes receive the tag.
  Bytes out(plaintext.size() + kGcmTagSize);
  if (cng_succeeded(status)) {
    auto info = gcm_info(nonce, out.data() + plaintext.size());
    ULONG written = 0;
    const auto size = static_cast<ULONG>(plaintext.size());
    status = BCryptEncrypt(key_handle.get(), const_cast<PUCHAR>(plaintext.data()), size, &info, nullptr, 0, out.data(),
                           size, &written, 0);
    // GCM output is exactly as long as its input, so any other count is turned into a failure
    // status.
    if (cng_succeeded(status) && written != size) status = static_cast<NTSTATUS>(0xC0000001L);  // STATUS_UNSUCCESSFUL
  }
  if (!cng_succeeded(status)) {
    SecureZeroMemory(out.data(), out.size());
    return std::unexpected("encryption failed: " + ntstatus_text(status));
  }
  return out;
}

std::optional<Bytes> aes256_gcm_open(AesKeyView key, GcmNonceView nonce, ByteView sealed) {
  // Input shorter than a tag cannot hold one; exactly kGcmTagSize bytes open to an empty
  // plaintext.
  if (sealed.size() < kGcmTagSize || sealed.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
  const std::size_t text_size = sealed.size() - kGcmTagSize;
  const CngProvider& aes = cng_aes_gcm();
  if (aes.handle == nullptr) return std::nullopt;
  KeyHandle key_handle;
  if (!cng_succeeded(key_handle.generate(aes, key))) return std::nullopt;
  // One spare byte keeps the output pointer valid when there is no text at all.
  Bytes out(text_size + 1);
  auto info = gcm_info(nonce, const_cast<std::uint8_t*>(sealed.data() + text_size));
  ULONG written = 0;
  const auto size = static_cast<ULONG>(text_size);
  const NTSTATUS status = BCryptDecrypt(key_handle.get(), const_cast<PUCHAR>(sealed.data()), size, &info, nullptr, 0,
                                        out.data(), size, &written, 0);
  // A tag that does not verify (STATUS_AUTH_TAG_MISMATCH) and a failing system alike give nothing.
  if (!cng_succeeded(status) || written != size) {
    // Unverified plaintext must not linger in freed memory either.
    SecureZeroMemory(out.data(), out.size());
    return std::nullopt;
  }
  // Drops the spare byte added above.
  out.resize(text_size);
  return out;
}

}  // namespace pendulite
