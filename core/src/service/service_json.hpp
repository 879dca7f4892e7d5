#pragma once
// The service's JSON answers as the agent reads them: members not listed are ignored; a required
// member that is missing or of another JSON type makes the whole answer undecodable (the error is
// a short reason for the log).
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace pendulite {

// Members keep the names they have in the service's JSON.
// NOLINTBEGIN(readability-identifier-naming)
struct TimerEntry {
  std::string id;
  std::string startedAt;
  std::optional<std::string> projectId;

  bool operator==(const TimerEntry&) const = default;
};
// NOLINTEND(readability-identifier-naming)

// "entry" absent or null: no timer runs.
struct TimerResponse {
  std::optional<TimerEntry> entry;
};

struct ProjectRow {
  std::string id;
  std::string name;

  bool operator==(const ProjectRow&) const = default;
};

struct ProjectsResponse {
  std::vector<ProjectRow> projects;
};

// "settings": a map from setting name to any JSON value.
struct SettingsResponse {
  nlohmann::json settings = nlohmann::json::object();
};

[[nodiscard]] std::expected<TimerResponse, std::string> decode_timer_response(std::string_view body);
[[nodiscard]] std::expected<ProjectsResponse, std::string> decode_projects_response(std::string_view body);
[[nodiscard]] std::expected<SettingsResponse, std::string> decode_settings_response(std::string_view body);

// A member of "settings" when it is a JSON integer that fits a signed 64-bit value.
[[nodiscard]] std::optional<std::int64_t> integer_setting(const SettingsResponse& response, std::string_view name);

}  // namespace pendulite
