#pragma once
// What every HttpClient decides the same way, whatever carries the bytes: which methods, header
// names and values may be sent, which redirects are followed and how, and the texts of the failures
// that are not the transport's own.
#include <optional>
#include <string>
#include <string_view>

#include "platform/http_client.hpp"

namespace pendulite {

inline constexpr std::string_view kHttpCancelledText = "HTTP request failed: cancelled because Pendulite is closing";

[[nodiscard]] std::string body_too_large_text(std::size_t limit);
[[nodiscard]] std::string too_many_redirects_text(long limit);

// RFC 9110 token characters: what a method or a header name may hold.
[[nodiscard]] bool is_http_token(std::string_view text);
// A line break or NUL in a header value or URL would let it smuggle further headers into the request.
[[nodiscard]] bool is_safe_header_value(std::string_view text);

[[nodiscard]] bool is_redirect_status(long status);

// The absolute URL a Location header names, resolved against the URL that was requested (the
// fragment dropped), or nothing when the base or the result is not an http or https URL.
[[nodiscard]] std::optional<std::string> resolve_location(std::string_view base, std::string_view location);

// Whether two absolute URLs have the same scheme, host and port (the scheme's default when none is named).
[[nodiscard]] bool same_origin(std::string_view a, std::string_view b);

// Whether a redirect may be followed under the rule: nothing when it may, else why not (for the
// error text). `from` and `to` are absolute URLs.
[[nodiscard]] std::optional<std::string> refuse_redirect(Redirects rule, std::string_view method, long status,
                                                         std::string_view from, std::string_view to);

// How a request followed under Redirects::Any goes on, as browsers do it: a POST answered with 301 or
// 302, and anything but a GET or HEAD answered with 303, becomes a GET without a body.
struct RedirectedMethod {
  std::string method;
  bool keeps_body = true;
};
[[nodiscard]] RedirectedMethod method_after_redirect(std::string_view method, long status);

}  // namespace pendulite
