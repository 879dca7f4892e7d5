/*
 * Base64 encoding in two alphabets, and strict decoding of the standard padded form. encode turns
 * each three bytes into four six-bit indexes into the given alphabet, and a trailing one or two
 * bytes into two or three characters plus optional padding. Decoding looks characters up in a
 * 256-entry table built at compile time from the standard alphabet. In that table -1 marks any
 * non-digit, and each four characters rebuild up to three bytes.
 */
#include "crypto/base64.hpp"

#include <array>
#include <cstdint>

namespace pendulite {
namespace {

constexpr std::string_view kStandard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlSafe = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode(ByteView data, std::string_view alphabet, bool pad) {
  std::string out;
  // Rounds up to whole groups: 5 bytes reserve 8 characters.
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    // Packs three bytes into 24 bits: 0x4D 0x61 0x6E give 0x4D616E, whose six-bit fields 19, 22,
    // 5, 46 encode as "TWFu".
    const std::uint32_t n = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) | data[i + 2];
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += alphabet[(n >> 6) & 63];
    out += alphabet[n & 63];
  }
  const std::size_t rest = data.size() - i;
  // One leftover byte fills the top 8 of 24 bits, so it takes two characters, the second with four
  // zero low bits.
  if (rest == 1) {
    const std::uint32_t n = std::uint32_t{data[i]} << 16;
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    if (pad) out += "==";
  } else if (rest == 2) {
    const std::uint32_t n = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8);
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += alphabet[(n >> 6) & 63];
    if (pad) out += '=';
  }
  return out;
}

constexpr std::array<std::int8_t, 256> standard_values() {
  std::array<std::int8_t, 256> values{};
  for (auto& v : values) v = -1;
  for (std::size_t i = 0; i < kStandard.size(); ++i) {
    values[static_cast<unsigned char>(kStandard[i])] = static_cast<std::int8_t>(i);
  }
  return values;
}

// Only the standard alphabet decodes; "-" and "_" map to -1 and are refused.
constexpr auto kValues = standard_values();

}  // namespace

std::string base64_encode(ByteView data) { return encode(data, kStandard, true); }

std::string base64url_encode(ByteView data) { return encode(data, kUrlSafe, false); }

std::optional<Bytes> base64_decode(std::string_view text) {
  // Unpadded text such as base64url output is refused, since only whole four-character groups are
  // accepted.
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') {
    // Padding is honoured only in the final group; a "=" anywhere earlier hits the -1 lookup
    // below.
    padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  }
  Bytes out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    const std::size_t pad_here = last ? padding : 0;
    std::uint32_t n = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      std::int8_t v = 0;
      if (j < 4 - pad_here) {
        v = kValues[static_cast<unsigned char>(text[i + j])];
        if (v < 0) return std::nullopt;  // also catches "=" anywhere but the end
      }
      // Padding positions add zero bits, so every group still yields 24 bits before the padded
      // bytes are dropped.
      n = (n << 6) | static_cast<std::uint32_t>(v);
    }
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    if (pad_here < 2) out.push_back(static_cast<std::uint8_t>(n >> 8));
    if (pad_here < 1) out.push_back(static_cast<std::uint8_t>(n));
    // Bits that the padding drops must be zero, or two texts would decode to the same bytes.
    if ((pad_here == 2 && (n & 0xFFFF) != 0) || (pad_here == 1 && (n & 0xFF) != 0)) return std::nullopt;
  }
  return out;
}

}  // namespace pendulite
