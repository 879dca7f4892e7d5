#pragma once
// One stretch of activity: one application, one title, active or idle.
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace pendulite {

struct Span {
  std::string app;
  std::string title;
  std::string start;
  std::string end;
  bool idle = false;

  bool operator==(const Span&) const = default;
};

// Whether `later` is a later instant than `earlier`. Timestamp texts are compared as the instants they
// name, not as bytes: ".1Z" sorts after ".114Z" as text, yet is 14 ms earlier. A text that is no
// timestamp compares by bytes, so an ordering still exists for it. The store refuses a span unless its
// end is after its start.
[[nodiscard]] bool timestamp_after(std::string_view later, std::string_view earlier);

// {"app","title","start","end","idle"} in that order.
[[nodiscard]] nlohmann::ordered_json span_to_json(const Span& span);
[[nodiscard]] std::string span_to_json_text(const Span& span);
// Accepts the object form (any member order, extra members ignored) and the five-element array form.
// A missing or mistyped member is an error naming it.
[[nodiscard]] std::expected<Span, std::string> span_from_json(const nlohmann::json& value);
[[nodiscard]] std::expected<Span, std::string> span_from_json_text(std::string_view text);

}  // namespace pendulite
