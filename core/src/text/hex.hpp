#pragma once
// Hexadecimal digits both ways, for the percent encoders, JSON escapes and IPv6 text.
#include <string>
#include <string_view>

namespace pendulite {

inline constexpr std::string_view kHexDigitsUpper = "0123456789ABCDEF";
inline constexpr std::string_view kHexDigitsLower = "0123456789abcdef";

// The value of one ASCII hexadecimal digit, or -1 for any other character.
[[nodiscard]] constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XY" with upper-case digits, as every percent encoder here writes a byte.
inline void append_percent_byte(std::string& out, unsigned char byte) {
  out.push_back('%');
  out.push_back(kHexDigitsUpper[byte >> 4]);
  out.push_back(kHexDigitsUpper[byte & 0x0F]);
}

}  // namespace pendulite
