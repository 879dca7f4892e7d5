/*
 * Reads JSON text strictly and writes JSON strings byte by byte. parse_json_strict refuses a
 * leading byte-order mark and over-deep nesting before parsing. During the parse, a callback keeps
 * one key set per open object and flags any repeated key. The duplicate is reported only after the
 * whole text has parsed. append_json_string decodes the input leniently and re-encodes each code
 * point, escaped where JSON needs it.
 */
#include "json/strict_json.hpp"

#include <set>
#include <vector>

#include "json/bounded_json.hpp"
#include "text/hex.hpp"
#include "text/utf8.hpp"

namespace pendulite {

std::expected<nlohmann::json, std::string> parse_json_strict(std::string_view text, DuplicateKeys duplicates) {
  if (text.starts_with("\xEF\xBB\xBF")) {
    return std::unexpected("byte-order mark before the JSON text");
  }
  if (!json_depth_within(text)) return std::unexpected(json_too_deep_text());
  // The stack holds the innermost object last, so the same key in two sibling objects is not a
  // repeat.
  std::vector<std::set<std::string>> open_objects;
  bool duplicate_found = false;
  const nlohmann::json::parser_callback_t callback = [&](int /*depth*/, nlohmann::json::parse_event_t event,
                                                         nlohmann::json& parsed) {
    switch (event) {
      case nlohmann::json::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case nlohmann::json::parse_event_t::object_end:
        if (!open_objects.empty()) {
          open_objects.pop_back();
        }
        break;
      case nlohmann::json::parse_event_t::key:
        // With RejectedAtTopLevel, only objects not nested in another object are checked, since
        // size() is 1 only for them.
        if (!open_objects.empty() && (duplicates == DuplicateKeys::RejectedEverywhere || open_objects.size() == 1) &&
            !open_objects.back().insert(parsed.get<std::string>()).second) {
          duplicate_found = true;
        }
        break;
      default:
        break;
    }
    // Returning true keeps every value, so the callback only watches the parse and never filters
    // it.
    return true;
  };
  nlohmann::json value =
      nlohmann::json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/false, /*ignore_comments=*/false);
  if (value.is_discarded()) {
    return std::unexpected("not a JSON text");
  }
  // A malformed text reports "not a JSON text" even if it also repeats a key.
  if (duplicate_found) {
    return std::unexpected("an object key occurs twice");
  }
  return value;
}

void append_json_string(std::string& out, std::string_view text) {
  out.push_back('"');
  for (char32_t c : decode_utf8_lossy(text)) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHexDigitsLower[c >> 4]);
          out.push_back(kHexDigitsLower[c & 0xF]);
        } else {
          append_utf8(out, c);
        }
    }
  }
  out.push_back('"');
}

}  // namespace pendulite
