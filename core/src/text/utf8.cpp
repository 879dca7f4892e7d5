/*
 * Validates, repairs and decodes UTF-8, converts UTF-16 to UTF-8, trims White_Space and
 * lower-cases text. well_formed_length is the one check shared by is_valid_utf8, to_valid_utf8 and
 * decode_utf8, so they agree on what is ill-formed and on how many bytes one U+FFFD replaces.
 * to_lower takes a byte-wise route for ASCII text and otherwise repairs the text before
 * unicode_lower.
 */
#include "text/utf8.hpp"

#include "text/unicode_lower.hpp"

namespace pendulite {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence at `pos`, or 0 when it is ill-formed; `bad` receives the length of the
// maximal ill-formed subpart to replace (at least 1).
std::size_t well_formed_length(std::string_view text, std::size_t pos, std::size_t& bad) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  bad = 1;
  if (lead < 0x80) {
    return 1;
  }
  // need counts continuation bytes; low and high bound only the first of them, which rejects
  // overlong three- and four-byte forms, encoded surrogates and values past U+10FFFF.
  std::size_t need = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) {
      low = 0xA0;
    } else if (lead == 0xED) {
      high = 0x9F;  // no encoded surrogates
    }
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) {
      low = 0x90;
    } else if (lead == 0xF4) {
      high = 0x8F;
    }
  } else {
    // C0, C1, F5 to FF and a lone continuation byte start no sequence, and bad stays 1.
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    // A truncated sequence is replaced as one subpart: E2 82 at the end of the text stops at k 2,
    // giving bad 2 and one U+FFFD.
    if (pos + k >= text.size()) {
      bad = k;
      return 0;
    }
    const unsigned char b = byte(pos + k);
    const unsigned char lo = k == 1 ? low : 0x80;
    const unsigned char hi = k == 1 ? high : 0xBF;
    // A byte out of range ends the subpart just before it: for E2 41, k is 1, so bad is 1 and the
    // 41 is kept as an 'A'.
    if (b < lo || b > hi) {
      bad = k;
      return 0;
    }
  }
  return need + 1;
}

}  // namespace

void append_utf8(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    c = 0xFFFD;
  }
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string encode_utf8(std::u32string_view code_points) {
  std::string out;
  out.reserve(code_points.size());
  for (char32_t c : code_points) {
    append_utf8(out, c);
  }
  return out;
}

std::u32string decode_utf8_lossy(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  // Decoding runs over the repaired copy, so the U+FFFD count follows the maximal-subpart rule of
  // to_valid_utf8 rather than one per bad byte.
  const std::string valid = to_valid_utf8(text);
  for (std::size_t pos = 0; pos < valid.size();) {
    char32_t c = 0;
    pos += decode_utf8(valid, pos, c);
    out.push_back(c);
  }
  return out;
}

bool is_valid_utf8(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    std::size_t bad = 0;
    const std::size_t n = well_formed_length(text, pos, bad);
    if (n == 0) {
      return false;
    }
    pos += n;
  }
  return true;
}

std::string to_valid_utf8(std::string_view text) {
  if (is_valid_utf8(text)) {
    return std::string(text);
  }
  std::string out;
  out.reserve(text.size() + 8);
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t bad = 0;
    const std::size_t n = well_formed_length(text, pos, bad);
    if (n == 0) {
      out += kReplacement;
      // The whole maximal ill-formed subpart is skipped, so E2 82 followed by 'A' gives one U+FFFD
      // and then 'A'.
      pos += bad;
    } else {
      out.append(text.substr(pos, n));
      pos += n;
    }
  }
  return out;
}

std::string_view as_valid_utf8(std::string_view text, std::string& storage) {
  if (is_valid_utf8(text)) {
    return text;
  }
  storage = to_valid_utf8(text);
  return storage;
}

std::string utf16_to_utf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t unit = text[i];
    // A high surrogate followed by a low one combines: D83D DE00 gives 0x10000 + (0x3D << 10) +
    // 0x200 = 0x1F600.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      // Any other surrogate unit is unpaired and becomes one U+FFFD.
      out += kReplacement;
    } else {
      append_utf8(out, unit);
    }
  }
  return out;
}

bool is_white_space(char32_t c) {
  switch (c) {
    // clang-format off
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      // clang-format on
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::size_t decode_utf8(std::string_view text, std::size_t pos, char32_t& out) {
  std::size_t bad = 0;
  const std::size_t n = well_formed_length(text, pos, bad);
  const auto byte = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(text[i])); };
  // n is 0 for an ill-formed sequence; the default branch then yields U+FFFD and advances one
  // byte, so each call moves forward.
  switch (n) {
    case 1:
      out = byte(pos);
      return 1;
    case 2:
      out = ((byte(pos) & 0x1F) << 6) | (byte(pos + 1) & 0x3F);
      return 2;
    case 3:
      out = ((byte(pos) & 0x0F) << 12) | ((byte(pos + 1) & 0x3F) << 6) | (byte(pos + 2) & 0x3F);
      return 3;
    case 4:
      out = ((byte(pos) & 0x07) << 18) | ((byte(pos + 1) & 0x3F) << 12) | ((byte(pos + 2) & 0x3F) << 6) |
            (byte(pos + 3) & 0x3F);
      return 4;
    default:
      out = 0xFFFD;
      return 1;
  }
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    char32_t c = 0;
    const std::size_t n = decode_utf8(text, begin, c);
    // Each step covers a whole sequence, so multi-byte spaces such as U+3000 are trimmed too.
    if (!is_white_space(c)) {
      break;
    }
    begin += n;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last character.
    std::size_t start = end - 1;
    // Backs over at most three continuation bytes, the most a sequence has after its lead byte,
    // and never crosses begin.
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4) {
      --start;
    }
    char32_t c = 0;
    const std::size_t n = decode_utf8(text, start, c);
    // When the bytes found do not decode to exactly the span up to end, as with a stray
    // continuation byte, trimming stops there.
    if (start + n != end || !is_white_space(c)) {
      break;
    }
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string to_lower(std::string_view text) {
  bool ascii = true;
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) {
    return ascii_lower(text);
  }
  // unicode_lower takes only valid UTF-8, so the text is repaired first.
  return unicode_lower(to_valid_utf8(text));
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

// Only A to Z fold; bytes at 0x80 and above must match exactly.
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') {
      x = static_cast<char>(x - 'A' + 'a');
    }
    if (y >= 'A' && y <= 'Z') {
      y = static_cast<char>(y - 'A' + 'a');
    }
    if (x != y) {
      return false;
    }
  }
  return true;
}

}  // namespace pendulite
