#include "http/request_rules.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "url/url.hpp"

namespace pendulite {
namespace {

struct Origin {
  std::string scheme;
  std::string host;
  std::string port;
  bool operator==(const Origin&) const = default;
};

bool is_http_scheme(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

// Scheme, host and port (the scheme's default when the URL names none), as a browser reads the URL.
std::optional<Origin> origin_of(std::string_view url_text) {
  const auto url = parse_special_url(url_text);
  if (!url || !url->host || url->host->empty() || !is_http_scheme(url->scheme)) return std::nullopt;
  const std::uint16_t port = url->port.value_or(url->scheme == "https" ? 443 : 80);
  return Origin{url->scheme, *url->host, std::to_string(port)};
}

// A redirect target as it appears in an error: bounded, since the server chose it.
std::string shown_url(std::string_view url) {
  constexpr std::size_t kShown = 200;
  return url.size() <= kShown ? std::string(url) : std::string(url.substr(0, kShown)) + "...";
}

bool has_scheme(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || std::isalpha(static_cast<unsigned char>(text[0])) == 0) {
    return false;
  }
  return std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.';
  });
}

}  // namespace

std::string body_too_large_text(std::size_t limit) {
  return "HTTP request failed: response body is larger than " + std::to_string(limit) + " bytes";
}

std::string too_many_redirects_text(long limit) {
  return "HTTP request failed: Maximum (" + std::to_string(limit) + ") redirects followed";
}

bool is_http_token(std::string_view text) {
  if (text.empty()) {
    return false;
  }
  return std::all_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return std::isalnum(u) != 0 || (c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
  });
}

bool is_safe_header_value(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

bool is_redirect_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::optional<std::string> resolve_location(std::string_view base, std::string_view location) {
  auto from = parse_special_url(base);
  if (!from || !is_http_scheme(from->scheme)) return std::nullopt;
  from->fragment.reset();
  std::string joined;
  if (has_scheme(location)) {
    joined = location;
  } else if (location.starts_with("//")) {
    joined = from->scheme + ":" + std::string(location);
  } else if (location.starts_with("/")) {
    joined = from->scheme + "://" + from->host_and_port() + std::string(location);
  } else if (location.starts_with("?") || location.empty()) {
    from->query.reset();
    joined = from->href() + std::string(location);
  } else if (location.starts_with("#")) {
    joined = from->href();
  } else {
    from->query.reset();
    const std::string href = from->href();
    joined = href.substr(0, href.rfind('/') + 1) + std::string(location);
  }
  auto to = parse_special_url(joined);
  if (!to || !is_http_scheme(to->scheme)) return std::nullopt;
  to->fragment.reset();
  return to->href();
}

bool same_origin(std::string_view a, std::string_view b) {
  const auto first = origin_of(a);
  const auto second = origin_of(b);
  return first && second && *first == *second;
}

std::optional<std::string> refuse_redirect(Redirects rule, std::string_view method, long status, std::string_view from,
                                           std::string_view to) {
  if (rule == Redirects::Any) return std::nullopt;
  const std::string where = std::to_string(status) + " to " + shown_url(to);
  // 307 and 308 promise the same request again; 301, 302 and 303 let a client resend anything but a
  // GET or HEAD as a bodiless GET.
  const bool keeps_method = status == 307 || status == 308 || method == "GET" || method == "HEAD";
  if (!keeps_method) return where + " would turn the " + std::string(method) + " into a GET";
  const auto target = origin_of(to);
  if (!target) return where + " is not a URL this client can follow";
  if (rule == Redirects::HttpsOnly) {
    if (target->scheme != "https") return where + " is not https";
    return std::nullopt;
  }
  const auto source = origin_of(from);
  if (!source) return where + " leaves the origin of " + shown_url(from);
  if (*source != *target) {
    return where + " leaves " + source->scheme + "://" + source->host + ":" + source->port;
  }
  return std::nullopt;
}

RedirectedMethod method_after_redirect(std::string_view method, long status) {
  const bool to_get =
      ((status == 301 || status == 302) && method == "POST") || (status == 303 && method != "GET" && method != "HEAD");
  if (to_get) return {"GET", false};
  return {std::string(method), true};
}

}  // namespace pendulite
