/*
 * Decodes the service's timer, projects and settings answers into plain structs. Each decoder
 * first runs object_body, which refuses a body that is too deep, not JSON or not an object;
 * required_string then pulls the string members and turns a missing or mistyped one into a short
 * reason. integer_setting later reads a single number out of a decoded settings answer.
 */
#include "service/service_json.hpp"
#include "json/bounded_json.hpp"

#include <limits>

namespace pendulite {
namespace {

std::expected<nlohmann::json, std::string> object_body(std::string_view body) {
  // The depth is checked on the raw text before the parser sees it, so a deeply nested body is
  // refused without being parsed.
  if (!json_depth_within(body)) return std::unexpected("the answer is " + json_too_deep_text());
  // With exceptions off, a syntax error yields a discarded value instead of a throw.
  nlohmann::json value = nlohmann::json::parse(body.begin(), body.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::unexpected("the answer is not JSON");
  if (!value.is_object()) return std::unexpected("the answer is not a JSON object");
  return value;
}

std::expected<std::string, std::string> required_string(const nlohmann::json& object, const char* name,
                                                        std::string_view where) {
  const auto it = object.find(name);
  // With where "the entry" and name "id", a missing member reads: the entry has no "id".
  if (it == object.end()) return std::unexpected(std::string(where) + " has no \"" + name + "\"");
  if (!it->is_string()) return std::unexpected(std::string(where) + " \"" + name + "\" is not a string");
  return it->get<std::string>();
}

}  // namespace

std::expected<TimerResponse, std::string> decode_timer_response(std::string_view body) {
  auto object = object_body(body);
  if (!object) return std::unexpected(object.error());
  TimerResponse response;
  const auto entry = object->find("entry");
  // An absent or null "entry" is a valid answer meaning no timer runs; only a non-null value that
  // is not an object is an error.
  if (entry == object->end() || entry->is_null()) return response;
  if (!entry->is_object()) return std::unexpected("\"entry\" is neither an object nor null");

  auto id = required_string(*entry, "id", "the entry");
  if (!id) return std::unexpected(id.error());
  auto started = required_string(*entry, "startedAt", "the entry");
  if (!started) return std::unexpected(started.error());
  TimerEntry decoded{std::move(*id), std::move(*started), std::nullopt};
  // A missing or null projectId leaves the optional empty; any other non-string type fails the
  // whole answer.
  if (const auto project = entry->find("projectId"); project != entry->end() && !project->is_null()) {
    if (!project->is_string()) return std::unexpected("the entry's \"projectId\" is neither a string nor null");
    decoded.projectId = project->get<std::string>();
  }
  response.entry = std::move(decoded);
  return response;
}

std::expected<ProjectsResponse, std::string> decode_projects_response(std::string_view body) {
  auto object = object_body(body);
  if (!object) return std::unexpected(object.error());
  const auto projects = object->find("projects");
  if (projects == object->end()) return std::unexpected("the answer has no \"projects\"");
  if (!projects->is_array()) return std::unexpected("\"projects\" is not an array");
  ProjectsResponse response;
  response.projects.reserve(projects->size());
  // One bad row fails the whole list, so a partly decoded list is never returned; rows keep the
  // service's order.
  for (const auto& row : *projects) {
    if (!row.is_object()) return std::unexpected("a project is not an object");
    auto id = required_string(row, "id", "a project");
    if (!id) return std::unexpected(id.error());
    auto name = required_string(row, "name", "a project");
    if (!name) return std::unexpected(name.error());
    response.projects.push_back(ProjectRow{std::move(*id), std::move(*name)});
  }
  return response;
}

std::expected<SettingsResponse, std::string> decode_settings_response(std::string_view body) {
  auto object = object_body(body);
  if (!object) return std::unexpected(object.error());
  auto settings = object->find("settings");
  if (settings == object->end()) return std::unexpected("the answer has no \"settings\"");
  if (!settings->is_object()) return std::unexpected("\"settings\" is not an object");
  // The object is moved out of the parsed value with every member kept whatever its type, for
  // integer_setting to check later.
  return SettingsResponse{std::move(*settings)};
}

std::optional<std::int64_t> integer_setting(const SettingsResponse& response, std::string_view name) {
  const auto it = response.settings.find(name);
  if (it == response.settings.end()) return std::nullopt;
  // nlohmann's parser stores non-negative integers as unsigned, so only negative ones come through
  // this branch.
  if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<std::int64_t>();
  if (it->is_number_unsigned()) {
    const auto value = it->get<std::uint64_t>();
    // Example: 9223372036854775807 fits and is returned; 9223372036854775808 does not, and a float
    // such as 5.0 falls through too, giving nothing.
    if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(value);
    }
  }
  return std::nullopt;
}

}  // namespace pendulite
