/*
 * Parses a JSON body into an object after repairing its UTF-8 and checking its nesting depth, and
 * rejects it when it repeats one of the caller's known keys at the top level. read_optional_string
 * then reads single string fields and treats null as absent.
 */
#include "oauth/json_object.hpp"

#include <algorithm>
#include <set>
#include <string>

#include "json/bounded_json.hpp"
#include "text/utf8.hpp"

namespace pendulite {

std::optional<nlohmann::json> parse_json_object(std::string_view body,
                                                std::initializer_list<std::string_view> known_keys) {
  const std::string text = to_valid_utf8(body);
  if (!json_depth_within(text)) return std::nullopt;
  bool duplicate = false;
  std::set<std::string> seen;
  // The parser callback sees each key with its depth; only top-level (depth 1) keys the caller
  // named are tracked, so repeats of other keys are allowed.
  const auto watch = [&](int event_depth, nlohmann::json::parse_event_t event, nlohmann::json& value) {
    using Event = nlohmann::json::parse_event_t;
    if (event == Event::key && event_depth == 1 && value.is_string()) {
      const auto& key = value.get_ref<const std::string&>();
      if (std::find(known_keys.begin(), known_keys.end(), key) != known_keys.end() && !seen.insert(key).second) {
        duplicate = true;
      }
    }
    return true;
  };
  // With exceptions off, a syntax error yields a discarded value rather than a throw.
  nlohmann::json parsed = nlohmann::json::parse(text, watch, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_object() || duplicate) {
    return std::nullopt;
  }
  return parsed;
}

bool read_optional_string(const nlohmann::json& object, const char* key, std::optional<std::string>& out) {
  out.reset();
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) {
    return true;
  }
  if (!it->is_string()) {
    return false;
  }
  out = it->get<std::string>();
  return true;
}

}  // namespace pendulite
