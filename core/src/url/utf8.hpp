#pragma once
// UTF-8 in and out for text that arrives from files, URLs and the user.
#include <string>
#include <string_view>

namespace pendulite {

// True when the bytes are well-formed UTF-8 (no surrogates, no overlong forms, nothing above U+10FFFF).
[[nodiscard]] bool is_valid_utf8(std::string_view text);

// The code points of the text; each ill-formed sequence becomes one U+FFFD, as browsers decode it.
[[nodiscard]] std::u32string decode_utf8_lossy(std::string_view text);

void append_utf8(std::string& out, char32_t code_point);
[[nodiscard]] std::string encode_utf8(std::u32string_view code_points);

// The text without leading and trailing Unicode white space (the White_Space property: ASCII
// spaces and controls, NBSP, the U+2000 block spaces, ideographic space and the like).
[[nodiscard]] std::string_view trim_white_space(std::string_view text);

}  // namespace pendulite
