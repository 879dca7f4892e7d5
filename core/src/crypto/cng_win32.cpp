/*
 * Opens CNG algorithm providers lazily, once each, and keeps them for the process. OpenedProvider
 * opens an algorithm and optionally sets its chaining mode, recording the handle and the last
 * status. On any failure the handle is null and the status says why. cng_aes_gcm and cng_sha256
 * each hold one in a function-local static, so every later call returns the first outcome, failed
 * or not.
 */
#include "crypto/cng_win32.hpp"

#include <cstdio>

namespace pendulite {
namespace {

class OpenedProvider {
public:
  OpenedProvider(LPCWSTR algorithm, LPCWSTR chaining_mode) {
    provider_.status = BCryptOpenAlgorithmProvider(&provider_.handle, algorithm, nullptr, 0);
    if (!cng_succeeded(provider_.status)) {
      provider_.handle = nullptr;
      return;
    }
    if (chaining_mode != nullptr) {
      // The property value is the mode name with its terminating null, counted in bytes.
      const auto size = static_cast<ULONG>((wcslen(chaining_mode) + 1) * sizeof(wchar_t));
      provider_.status = BCryptSetProperty(provider_.handle, BCRYPT_CHAINING_MODE,
                                           reinterpret_cast<PUCHAR>(const_cast<LPWSTR>(chaining_mode)), size, 0);
      if (!cng_succeeded(provider_.status)) {
        // A provider whose chaining mode could not be set is closed, so a non-null handle always
        // carries the requested mode.
        BCryptCloseAlgorithmProvider(provider_.handle, 0);
        provider_.handle = nullptr;
      }
    }
  }
  ~OpenedProvider() {
    if (provider_.handle != nullptr) BCryptCloseAlgorithmProvider(provider_.handle, 0);
  }
  OpenedProvider(const OpenedProvider&) = delete;
  OpenedProvider& operator=(const OpenedProvider&) = delete;

  [[nodiscard]] const CngProvider& get() const { return provider_; }

private:
  CngProvider provider_;
};

}  // namespace

const CngProvider& cng_aes_gcm() {
  static const OpenedProvider aes(BCRYPT_AES_ALGORITHM, BCRYPT_CHAIN_MODE_GCM);
  return aes.get();
}

const CngProvider& cng_sha256() {
  static const OpenedProvider sha(BCRYPT_SHA256_ALGORITHM, nullptr);
  return sha.get();
}

std::string ntstatus_text(NTSTATUS status) {
  char text[32] = {};
  // Eight zero-padded upper-case hex digits; 31 characters plus the null fit the buffer.
  std::snprintf(text, sizeof text, "NTSTATUS 0x%08lX", static_cast<unsigned long>(status));
  return text;
}

}  // namespace pendulite
