/*
 * SHA-256 through the process-wide CNG provider, with a fresh hash object per call. A failing CNG
 * step never yields a digest: fail prints the status and aborts the process.
 */
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "crypto/cng_win32.hpp"
#include "crypto/sha256.hpp"

namespace pendulite {
namespace {

// Hashing memory cannot fail unless the system's crypto provider is broken; callers rely on a digest.
[[noreturn]] void fail(NTSTATUS status) {
  std::fprintf(stderr, "pendulite: SHA-256 failed: %s\n", ntstatus_text(status).c_str());
  std::abort();
}

}  // namespace

Sha256Digest sha256(ByteView data) {
  const CngProvider& provider = cng_sha256();
  if (provider.handle == nullptr) fail(provider.status);
  BCRYPT_HASH_HANDLE hash = nullptr;
  NTSTATUS status = BCryptCreateHash(provider.handle, &hash, nullptr, 0, nullptr, 0, 0);
  if (!cng_succeeded(status)) fail(status);
  std::size_t done = 0;
  while (cng_succeeded(status) && done < data.size()) {
    // BCryptHashData takes a ULONG length, so larger inputs go in pieces; the loop stops at the
    // first failing piece.
    const std::size_t chunk = std::min<std::size_t>(data.size() - done, ULONG_MAX);
    status = BCryptHashData(hash, const_cast<PUCHAR>(data.data() + done), static_cast<ULONG>(chunk), 0);
    done += chunk;
  }
  Sha256Digest digest{};
  if (cng_succeeded(status)) status = BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
  // The hash object is destroyed whether or not finishing succeeded, before any abort below.
  BCryptDestroyHash(hash);
  if (!cng_succeeded(status)) fail(status);
  return digest;
}

}  // namespace pendulite
