/*
 * Encodes and decodes form-urlencoded text. Encoding keeps letters, digits and "*-._", writes a
 * space as "+" and percent-escapes every other byte. Decoding splits at "&" and "=" and undoes
 * both steps, working on raw bytes and repairing UTF-8 only at the end, so a character spread over
 * several escapes survives.
 */
#include "oauth/form_urlencoded.hpp"

#include "text/hex.hpp"
#include "text/utf8.hpp"

namespace pendulite {
namespace {

bool is_unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
         c == '.' || c == '_';
}

std::string form_decode_one(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      bytes.push_back(' ');
    } else if (c == '%' && i + 2 < text.size()) {
      const int high = hex_digit_value(text[i + 1]);
      const int low = hex_digit_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        // "%2B" gives 2*16+11 = 43, a literal "+" byte rather than a space, and skips the two
        // digits.
        bytes.push_back(static_cast<char>(high * 16 + low));
        i += 2;
      } else {
        bytes.push_back(c);
      }
    } else {
      bytes.push_back(c);
    }
  }
  return to_valid_utf8(bytes);
}

}  // namespace

std::string form_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (is_unreserved(u)) {
      out.push_back(c);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      // Every byte outside the kept set is escaped, "~" and "/" included, and so is each byte of a
      // multi-byte character.
      append_percent_byte(out, u);
    }
  }
  return out;
}

std::string form_encode(const FormPairs& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) {
      out.push_back('&');
    }
    out += form_encode(name);
    out.push_back('=');
    out += form_encode(value);
  }
  return out;
}

FormPairs form_decode(std::string_view query) {
  FormPairs pairs;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    // "a=1&&b" yields the pieces "a=1", "" and "b"; the empty one is skipped, and "b" gets an
    // empty value.
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (piece.empty()) {
      continue;
    }
    const std::size_t eq = piece.find('=');
    const std::string_view name = piece.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
    pairs.emplace_back(form_decode_one(name), form_decode_one(value));
  }
  return pairs;
}

}  // namespace pendulite
