#pragma once
// JSON read strictly and written by hand where the exact bytes matter.
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace pendulite {

enum class DuplicateKeys {
  RejectedEverywhere,
  RejectedAtTopLevel,  // only the outermost object's own keys; nested values are taken as they come
};

// One JSON value with nothing but JSON white space around it. Unlike nlohmann's own parser it
// refuses a leading byte-order mark and repeated object keys (nlohmann keeps the last silently).
// The error is a short reason, for logs and tests.
[[nodiscard]] std::expected<nlohmann::json, std::string> parse_json_strict(std::string_view text,
                                                                           DuplicateKeys duplicates);

// Appends the text as a JSON string: quotation mark, backslash and control characters escaped,
// everything else as UTF-8 (an ill-formed byte sequence becomes U+FFFD so the output stays JSON).
void append_json_string(std::string& out, std::string_view text);

}  // namespace pendulite
