#pragma once
// The agent's own calls to the service's JSON API: authorised with the current access token,
// renewed and retried once when the service answers 401. Any status is a response; judging it is
// the caller's task.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http_client.hpp"
#include "sync/service_context.hpp"

namespace pendulite {

// method, a path beginning with "/", and an optional JSON body. At most two requests; no lock is
// held while they run, so several calls may be in flight at once.
[[nodiscard]] std::expected<HttpResponse, std::string> api_request(
    const ServiceContext& context, std::string_view method, std::string_view path,
    const std::optional<std::string>& body = std::nullopt);

// The text of an answer outside 200 to 299: the status in decimal, one space, the body.
[[nodiscard]] std::string status_text(const HttpResponse& response);

[[nodiscard]] inline bool is_success(const HttpResponse& response) {
  return response.status >= 200 && response.status <= 299;
}

// An identifier as one path segment: everything but letters, digits, "-", "_" and "~" is
// percent-encoded, so an identifier can never add segments, a query or a fragment to the path.
[[nodiscard]] std::string path_segment(std::string_view text);

}  // namespace pendulite
