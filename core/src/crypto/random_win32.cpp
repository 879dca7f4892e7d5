/*
 * Fills the buffer from CNG's system-preferred generator, which needs no provider handle, in
 * pieces of at most ULONG_MAX bytes because the length is a ULONG. The first failing piece returns
 * its status text.
 */
#include <algorithm>
#include <climits>

#include "crypto/cng_win32.hpp"
#include "crypto/random.hpp"

namespace pendulite {

std::expected<void, std::string> random_bytes(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const std::size_t chunk = std::min<std::size_t>(out.size() - done, ULONG_MAX);
    const NTSTATUS status =
        BCryptGenRandom(nullptr, out.data() + done, static_cast<ULONG>(chunk), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!cng_succeeded(status)) {
      return std::unexpected("the system random source failed: " + ntstatus_text(status));
    }
    done += chunk;
  }
  return {};
}

}  // namespace pendulite
