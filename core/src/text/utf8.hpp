#pragma once
// UTF-8 and UTF-16 texts as they come from the system and from users: validation, lossy repair,
// white space of the Unicode White_Space property, and full Unicode lower-casing.
#include <cstddef>
#include <string>
#include <string_view>

namespace pendulite {

[[nodiscard]] bool is_valid_utf8(std::string_view text);

// The text with every ill-formed sequence (a stray byte, a truncated sequence, an encoded surrogate, an
// overlong form) replaced by U+FFFD, one per maximal ill-formed subpart; valid text comes back unchanged.
[[nodiscard]] std::string to_valid_utf8(std::string_view text);

// The text itself when it is valid UTF-8, otherwise its repaired copy, kept in `storage`.
[[nodiscard]] std::string_view as_valid_utf8(std::string_view text, std::string& storage);

// UTF-16 to UTF-8 with unpaired surrogates replaced by U+FFFD.
[[nodiscard]] std::string utf16_to_utf8(std::u16string_view text);

// The characters with the Unicode White_Space property.
[[nodiscard]] bool is_white_space(char32_t c);

// Decodes the code point that starts at `pos` of a valid UTF-8 text and returns its length in bytes
// (an invalid byte decodes as U+FFFD of length 1).
std::size_t decode_utf8(std::string_view text, std::size_t pos, char32_t& out);

// The text without White_Space characters at either end.
[[nodiscard]] std::string_view trim_white_space(std::string_view text);

// Full Unicode lower-casing (root locale, so final sigma and one-to-many mappings apply). Invalid UTF-8 is
// repaired first.
[[nodiscard]] std::string to_lower(std::string_view text);

// Appends one code point; a surrogate or a value past U+10FFFF is written as U+FFFD.
void append_utf8(std::string& out, char32_t code_point);
[[nodiscard]] std::string encode_utf8(std::u32string_view code_points);
// The code points of the text; each ill-formed sequence becomes U+FFFD, as browsers decode it.
[[nodiscard]] std::u32string decode_utf8_lossy(std::string_view text);

[[nodiscard]] std::string ascii_lower(std::string_view text);
[[nodiscard]] bool ascii_iequals(std::string_view a, std::string_view b);

}  // namespace pendulite
