#pragma once
// Removing what a URL in a window title may give away: user information, fragments and the values of
// query members that carry credentials, also inside URLs nested in query values.
#include <optional>
#include <string>
#include <string_view>

namespace pendulite {

// Nested URLs deeper than this inside query values lose their value instead of being rewritten.
inline constexpr int kMaxNestedUrlDepth = 16;

// The text with every URL-like run rewritten by redact_url. Empty when the text could not be examined in
// full within the regular-expression limits. Any bytes are accepted; the result is valid UTF-8.
[[nodiscard]] std::string redact_urls_in_text(std::string_view text);

// One URL-like text without its fragment, user information and sensitive query values. Empty when it
// could not be examined in full.
[[nodiscard]] std::string redact_url(std::string_view url);

// "+" becomes a space and "%" with two hexadecimal digits the byte they give; nothing when a "%" lacks
// its two digits or the bytes are not valid UTF-8.
[[nodiscard]] std::optional<std::string> decode_form_component(std::string_view text);
// Every byte outside A-Z a-z 0-9 ! ' ( ) * - . _ ~ as "%" and two uppercase hexadecimal digits.
[[nodiscard]] std::string percent_encode_component(std::string_view text);
// Tested on the form-decoded, trimmed, lower-cased key.
[[nodiscard]] bool is_sensitive_query_key(std::string_view normalised_key);

}  // namespace pendulite
