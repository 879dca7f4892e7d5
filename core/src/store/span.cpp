#include "store/span.hpp"
#include "json/bounded_json.hpp"

#include <array>

#include <nlohmann/json.hpp>

namespace pendulite {
namespace {

constexpr std::array<const char*, 5> kFields = {"app", "title", "start", "end", "idle"};

std::expected<void, std::string> assign(Span& span, std::size_t field, const nlohmann::json& value) {
  const char* name = kFields[field];
  if (field == 4) {
    if (!value.is_boolean()) return std::unexpected(std::string("invalid type for `") + name + "`: expected a boolean");
    span.idle = value.get<bool>();
    return {};
  }
  if (!value.is_string()) return std::unexpected(std::string("invalid type for `") + name + "`: expected a string");
  std::string* targets[] = {&span.app, &span.title, &span.start, &span.end};
  *targets[field] = value.get<std::string>();
  return {};
}

}  // namespace

nlohmann::ordered_json span_to_json(const Span& span) {
  nlohmann::ordered_json out;
  out["app"] = span.app;
  out["title"] = span.title;
  out["start"] = span.start;
  out["end"] = span.end;
  out["idle"] = span.idle;
  return out;
}

std::string span_to_json_text(const Span& span) {
  // Invalid UTF-8 (a title read from a misbehaving window) becomes U+FFFD rather than an exception.
  return span_to_json(span).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::expected<Span, std::string> span_from_json(const nlohmann::json& value) {
  Span span;
  if (value.is_array()) {
    if (value.size() != kFields.size()) {
      return std::unexpected("invalid length " + std::to_string(value.size()) + ", expected 5 elements");
    }
    for (std::size_t i = 0; i < kFields.size(); ++i) {
      if (auto ok = assign(span, i, value[i]); !ok) return std::unexpected(ok.error());
    }
    return span;
  }
  if (!value.is_object()) return std::unexpected(std::string("invalid type: expected a span object"));
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    const auto found = value.find(kFields[i]);
    if (found == value.end()) return std::unexpected(std::string("missing field `") + kFields[i] + "`");
    if (auto ok = assign(span, i, *found); !ok) return std::unexpected(ok.error());
  }
  return span;
}

std::expected<Span, std::string> span_from_json_text(std::string_view text) {
  if (!json_depth_within(text)) return std::unexpected("span is " + json_too_deep_text());
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (parsed.is_discarded()) return std::unexpected(std::string("span is not JSON"));
  return span_from_json(parsed);
}

}  // namespace pendulite
