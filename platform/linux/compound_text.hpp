#pragma once
// X11 Compound Text (the COMPOUND_TEXT encoding of old toolkits' window titles) to UTF-8: the ISO 2022
// designations of the Latin, Greek, Cyrillic, Arabic, Hebrew, Thai and CJK sets, the UTF-8 segments and
// the named extended segments. What cannot be decoded becomes U+FFFD; the result is always valid UTF-8.
#include <string>
#include <string_view>

namespace pendulite {

[[nodiscard]] std::string compound_text_to_utf8(std::string_view bytes);

}  // namespace pendulite
