#pragma once
// Reading the small JSON documents of the authorization server leniently but unambiguously.
#include <initializer_list>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace pendulite {

// The body as a JSON object, or nothing when it is not one or names one of `known_keys` twice at
// its top level (which value was meant is then unclear). Invalid UTF-8 is repaired first.
[[nodiscard]] std::optional<nlohmann::json> parse_json_object(std::string_view body,
                                                              std::initializer_list<std::string_view> known_keys);

// Each helper gives false when the key holds the wrong type; a missing key or null leaves `out` empty.
[[nodiscard]] bool read_optional_string(const nlohmann::json& object, const char* key, std::optional<std::string>& out);

}  // namespace pendulite
