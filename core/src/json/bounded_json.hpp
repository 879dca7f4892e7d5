#pragma once
// JSON from outside the agent, refused when its arrays and objects nest too deeply. nlohmann reads
// any depth, but copying, writing and comparing a value recurse once per level: a text nested
// 100,000 deep, a few hundred kilobytes, would overflow the stack of whichever thread touches it.
// Header-only, so the window link and the window process, which link no core, use the same bound.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace pendulite {

// Far beyond anything the agent's peers send (settings, tokens and answers nest a few levels).
inline constexpr std::size_t kMaxJsonDepth = 128;

[[nodiscard]] inline std::string json_too_deep_text(std::size_t max_depth = kMaxJsonDepth) {
  return "nested deeper than " + std::to_string(max_depth) + " levels";
}

// Whether the text's arrays and objects nest at most max_depth deep. Brackets inside strings do not
// count. Not a validation: the parser that follows does that.
[[nodiscard]] inline bool json_depth_within(std::string_view text, std::size_t max_depth = kMaxJsonDepth) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

// One JSON value (nlohmann::json or ordered_json), or why not: "not JSON" or "nested deeper than …".
template <class Json = nlohmann::json>
[[nodiscard]] std::expected<Json, std::string> parse_json_bounded(std::string_view text,
                                                                  std::size_t max_depth = kMaxJsonDepth) {
  if (!json_depth_within(text, max_depth)) return std::unexpected(json_too_deep_text(max_depth));
  Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::unexpected(std::string("not JSON"));
  return value;
}

}  // namespace pendulite
