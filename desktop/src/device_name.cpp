/*
 * Turns the optional host name into the device name, returning "" when it is absent, not UTF-8,
 * empty after trimming, over 64 bytes or holding a refused code point.
 */
#include "device_name.hpp"

#include "text/utf8.hpp"

namespace pendulite {
namespace {

// C0 controls, DEL with the C1 controls, U+200B to U+200F, U+202A to U+202E, U+2060 to U+206F and
// U+FEFF.
bool is_refused(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF;
}

}  // namespace

std::string device_name_from_host(const std::optional<std::string>& host_name) {
  if (!host_name || !is_valid_utf8(*host_name)) return {};
  const std::string_view name = trim_white_space(*host_name);
  // The limit counts bytes, not characters, so 22 three-byte characters (66 bytes) are refused.
  if (name.empty() || name.size() > 64) return {};
  for (std::size_t pos = 0; pos < name.size();) {
    char32_t c = 0;
    pos += decode_utf8(name, pos, c);
    if (is_refused(c)) return {};
  }
  return std::string(name);
}

}  // namespace pendulite
