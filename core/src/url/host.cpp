/*
 * Turns the host text of a special URL into its serialised form. parse_special_host sends
 * bracketed text to parse_ipv6 and serialize_ipv6. Anything else is percent-decoded, passed
 * through a lossy UTF-8 decode and re-encode, and converted by domain_to_ascii, which lower-cases
 * plain ASCII names itself and hands the rest to uts46_to_ascii. A converted name whose last label
 * is numeric must then parse as IPv4 and comes back dotted-decimal; otherwise the host is refused.
 */
#include "url/host.hpp"

#include <vector>

#include "text/hex.hpp"
#include "text/utf8.hpp"
#include "url/idna.hpp"

namespace pendulite {
namespace {

// Large enough to exceed every bound the IPv4 parser checks, small enough never to overflow.
constexpr std::uint64_t kSaturated = std::uint64_t{1} << 40;

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex_digit(char c) { return hex_digit_value(c) >= 0; }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

// Always yields at least one part, empty ones included: "a..b" gives "a", "" and "b", and "" gives
// one empty part, so callers may use back() unchecked.
std::vector<std::string_view> split_on_dots(std::string_view input) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = input.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(input.substr(start));
      return parts;
    }
    parts.push_back(input.substr(start, dot - start));
    start = dot + 1;
  }
}

// One part of an IPv4 address; nothing when it is not a number in its radix.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) {
    return std::nullopt;
  }
  unsigned radix = 10;
  // "0x" selects hex, and a leading "0" with more after it selects octal. "0x" alone reads no
  // digits and counts as 0, while a lone "0" stays decimal. "0x7f" gives 127 and "010" gives 8,
  // but "08" fails on its 8.
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : input) {
    unsigned digit = 0;
    if (radix == 16 && is_ascii_hex_digit(c)) {
      digit = static_cast<unsigned>(hex_digit_value(c));
    } else if (radix == 10 && is_ascii_digit(c)) {
      digit = static_cast<unsigned>(c - '0');
    } else if (radix == 8 && c >= '0' && c <= '7') {
      digit = static_cast<unsigned>(c - '0');
    } else {
      return std::nullopt;
    }
    value = value * radix + digit;
    // Holding the value at 2^40 keeps value * 16 + digit far below 2^64 however long the digit
    // run.
    if (value > kSaturated) {
      value = kSaturated;
    }
  }
  return value;
}

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    // A '%' without two hex digits after it, as in "%zz" or a trailing "%4", is copied as it is.
    if (input[i] == '%' && i + 2 < input.size() && is_ascii_hex_digit(input[i + 1]) &&
        is_ascii_hex_digit(input[i + 2])) {
      out.push_back(static_cast<char>(hex_digit_value(input[i + 1]) * 16 + hex_digit_value(input[i + 2])));
      i += 2;
    } else {
      out.push_back(input[i]);
    }
  }
  return out;
}

bool is_forbidden_domain_code_point(char c) {
  using namespace std::string_view_literals;
  static constexpr std::string_view kForbidden = "\0\t\n\r #/:<>?@[\\]^|%\x7f"sv;
  // The sv literal keeps the leading NUL inside the set. '%' is in it too, so a percent sign
  // produced by decoding "%25" refuses the domain.
  return static_cast<unsigned char>(c) < 0x20 || kForbidden.find(c) != std::string_view::npos;
}

bool starts_with_ace_prefix(std::string_view label) {
  return label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' && label[2] == '-' &&
         label[3] == '-';
}

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  bool ascii = true;
  for (char c : domain) {
    ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  }
  bool has_ace_label = false;
  for (std::string_view label : split_on_dots(domain)) {
    has_ace_label = has_ace_label || starts_with_ace_prefix(label);
  }
  std::string result;
  // A label starting with "xn--" in any case sends even an all-ASCII name through uts46_to_ascii.
  if (ascii && !has_ace_label) {
    // UTS #46 would only lower-case such a name; browsers skip ICU for it.
    result.reserve(domain.size());
    for (char c : domain) {
      result.push_back(ascii_lower(c));
    }
  } else {
    auto converted = uts46_to_ascii(domain);
    if (!converted) {
      return std::nullopt;
    }
    result = std::move(*converted);
  }
  if (result.empty()) {
    return std::nullopt;
  }
  for (char c : result) {
    if (is_forbidden_domain_code_point(c)) {
      return std::nullopt;
    }
  }
  return result;
}

}  // namespace

bool ends_in_a_number(std::string_view input) {
  auto parts = split_on_dots(input);
  // One trailing dot is ignored, so "10.0.0.1." still ends in a number; "" and "." give false.
  if (parts.back().empty()) {
    if (parts.size() == 1) {
      return false;
    }
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty()) {
    bool digits = true;
    for (char c : last) {
      digits = digits && is_ascii_digit(c);
    }
    if (digits) {
      return true;
    }
  }
  // Other last labels count when they parse in any radix, so "a.0x1f" ends in a number and "a.0xg"
  // does not.
  return parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
  auto parts = split_on_dots(input);
  if (parts.back().empty() && parts.size() > 1) {
    parts.pop_back();
  }
  if (parts.size() > 4) {
    return std::nullopt;
  }
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    auto number = parse_ipv4_number(part);
    if (!number) {
      return std::nullopt;
    }
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) {
      return std::nullopt;
    }
  }
  const std::uint64_t last = numbers.back();
  if (last >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) {
    return std::nullopt;
  }
  std::uint64_t address = last;
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    address += numbers[i] << (8 * (3 - i));
  }
  return static_cast<std::uint32_t>(address);
}

std::optional<Ipv6Address> parse_ipv6(std::string_view input) {
  Ipv6Address address{};
  std::size_t piece_index = 0;
  std::optional<std::size_t> compress;
  std::size_t pointer = 0;
  const std::size_t length = input.size();
  auto at = [&](std::size_t i) { return i < length ? input[i] : '\0'; };

  // A leading "::" advances to piece 1 and marks it as the compression point, while a single
  // leading ':' is refused.
  if (at(pointer) == ':') {
    if (at(pointer + 1) != ':') {
      return std::nullopt;
    }
    pointer += 2;
    ++piece_index;
    compress = piece_index;
  }
  while (pointer < length) {
    if (piece_index == 8) {
      return std::nullopt;
    }
    if (input[pointer] == ':') {
      if (compress) {
        return std::nullopt;
      }
      ++pointer;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    std::uint32_t value = 0;
    std::size_t digits = 0;
    // At most four hex digits make a piece; a fifth is neither ':' nor '.' and fails below.
    while (digits < 4 && pointer < length && is_ascii_hex_digit(input[pointer])) {
      value = value * 0x10 + static_cast<std::uint32_t>(hex_digit_value(input[pointer]));
      ++pointer;
      ++digits;
    }
    if (at(pointer) == '.' && pointer < length) {
      // An embedded IPv4 address fills the last two pieces.
      if (digits == 0) {
        return std::nullopt;
      }
      // The digits just read are re-read as the first decimal part, and pieces 6 and 7 must still
      // be free for the two pieces the address fills.
      pointer -= digits;
      if (piece_index > 6) {
        return std::nullopt;
      }
      int numbers_seen = 0;
      while (pointer < length) {
        std::optional<std::uint32_t> ipv4_piece;
        if (numbers_seen > 0) {
          if (input[pointer] == '.' && numbers_seen < 4) {
            ++pointer;
          } else {
            return std::nullopt;
          }
        }
        if (pointer >= length || !is_ascii_digit(input[pointer])) {
          return std::nullopt;
        }
        while (pointer < length && is_ascii_digit(input[pointer])) {
          const auto number = static_cast<std::uint32_t>(input[pointer] - '0');
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return std::nullopt;
          } else {
            *ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) {
            return std::nullopt;
          }
          ++pointer;
        }
        address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) {
          ++piece_index;
        }
      }
      if (numbers_seen != 4) {
        return std::nullopt;
      }
      break;
    }
    if (pointer < length && input[pointer] == ':') {
      ++pointer;
      if (pointer >= length) {
        return std::nullopt;
      }
    } else if (pointer < length) {
      return std::nullopt;
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  if (compress) {
    // Pieces written after the compression point move to the end, last first, leaving zeros in the
    // gap. "1::2" puts 1 in piece 0, sets compress to 2 and puts 2 in piece 2, which is then
    // swapped into piece 7.
    std::size_t swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift != 0) {
      out.push_back('.');
    }
  }
  return out;
}

std::string serialize_ipv6(const Ipv6Address& address) {
  // The first longest run of two or more zero pieces is written as "::".
  std::optional<std::size_t> compress;
  // Starting at 1 means a lone zero piece is never compressed, and the strict > keeps the first of
  // two equal runs. [1,0,0,2,0,0,0,3] compresses only the longer later run, giving "1:0:0:2::3".
  std::size_t best_length = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < 8 && address[end] == 0) {
      ++end;
    }
    if (end - i > best_length) {
      best_length = end - i;
      compress = i;
    }
    i = end;
  }
  std::string out;
  bool ignore_zero = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore_zero && address[i] == 0) {
      continue;
    }
    ignore_zero = false;
    if (compress == i) {
      // At index 0 both colons are written here; elsewhere the previous piece already wrote one,
      // so "1::" and "::1" come out right.
      out += (i == 0) ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    std::string piece;
    std::uint16_t value = address[i];
    // Digits are prepended from the low end with no leading zeros, and the do loop still writes
    // "0" for a zero piece.
    do {
      piece.insert(piece.begin(), kHexDigitsLower[value & 0xF]);
      value = static_cast<std::uint16_t>(value >> 4);
    } while (value != 0);
    out += piece;
    if (i != 7) {
      out.push_back(':');
    }
  }
  return out;
}

std::optional<std::string> parse_special_host(std::string_view input) {
  if (!input.empty() && input.front() == '[') {
    // "[" alone or a missing ']' is refused, while "[]" reaches parse_ipv6 empty and fails there
    // for lack of eight pieces.
    if (input.size() < 2 || input.back() != ']') {
      return std::nullopt;
    }
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) {
      return std::nullopt;
    }
    return "[" + serialize_ipv6(*address) + "]";
  }
  if (input.empty()) {
    return std::nullopt;
  }
  const std::string domain = encode_utf8(decode_utf8_lossy(percent_decode(input)));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) {
    return std::nullopt;
  }
  // A numeric last label commits the host to IPv4, so "1.2.3.4.5" or "example.0x" is refused
  // rather than kept as a domain.
  if (ends_in_a_number(*ascii)) {
    auto address = parse_ipv4(*ascii);
    if (!address) {
      return std::nullopt;
    }
    return serialize_ipv4(*address);
  }
  return ascii;
}

}  // namespace pendulite
