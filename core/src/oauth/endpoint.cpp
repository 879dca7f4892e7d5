/*
 * Decides which endpoint texts are usable: parse_special_url must accept them with an http or
 * https scheme and a non-empty host. request_url sends usable ones in their href form and passes
 * every other text through unchanged.
 */
#include "oauth/endpoint.hpp"

#include "url/url.hpp"

namespace pendulite {

std::optional<Url> parse_usable_endpoint(std::string_view url) {
  auto parsed = parse_special_url(url);
  if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https") || !parsed->host || parsed->host->empty()) {
    return std::nullopt;
  }
  return std::move(*parsed);
}

bool is_usable_endpoint(std::string_view url) { return parse_usable_endpoint(url).has_value(); }

std::string request_url(std::string_view url) {
  const auto parsed = parse_usable_endpoint(url);
  return parsed ? parsed->href() : std::string(url);
}

}  // namespace pendulite
