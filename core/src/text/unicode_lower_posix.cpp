/*
 * Lower-cases valid UTF-8 with ICU in the root locale, converting it to UTF-16 and back for
 * toLower.
 */
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "text/unicode_lower.hpp"

namespace pendulite {

std::string unicode_lower(std::string_view valid_utf8) {
  icu::UnicodeString wide =
      icu::UnicodeString::fromUTF8(icu::StringPiece(valid_utf8.data(), static_cast<int32_t>(valid_utf8.size())));
  wide.toLower(icu::Locale::getRoot());
  std::string out;
  wide.toUTF8String(out);
  return out;
}

}  // namespace pendulite
