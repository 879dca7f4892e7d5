/*
 * Lower-cases text with ICU in the root locale, and copies pure ASCII text byte by byte without
 * calling ICU.
 */
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "text/utf8.hpp"

namespace pendulite {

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
  // ICU is handed the repaired copy, so ill-formed bytes reach it as U+FFFD.
  const std::string valid = to_valid_utf8(text);
  icu::UnicodeString wide =
      icu::UnicodeString::fromUTF8(icu::StringPiece(valid.data(), static_cast<int32_t>(valid.size())));
  wide.toLower(icu::Locale::getRoot());
  std::string out;
  wide.toUTF8String(out);
  return out;
}

}  // namespace pendulite
