#pragma once
// The agent's one HTTP transport. Every status the server sends is a response; only a missing or
// incomplete response is an error (its text).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pendulite {

struct HttpResponse {
  std::uint16_t status = 0;
  std::string body;
};

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// Which redirects a request follows (always within the client's redirect limit). A redirect that is
// not followed is an error, never a response: its 3xx says nothing about whether the request was
// carried out.
enum class Redirects {
  // Any http or https target, the method changing as a browser would change it (a POST answered
  // with 301, 302 or 303 goes on as a bodiless GET).
  Any,
  // Only to the same scheme, host and port, with the same method and body: a request that carries
  // data and a bearer token is delivered where it was addressed, or not at all.
  SameOriginAndMethod,
  // Any target, but only over https: what a downloaded update is fetched with.
  HttpsOnly,
};

// The text that starts the error of a redirect the request's rule refused; the rest names where the
// server sent the request and why it was not followed.
inline constexpr std::string_view kRedirectRefusedText = "HTTP request failed: redirect not followed: ";

class HttpClient {
public:
  virtual ~HttpClient() = default;
  [[nodiscard]] std::expected<HttpResponse, std::string> send(std::string_view method, std::string_view url,
                                                              const HttpHeaders& headers,
                                                              const std::optional<std::string>& body,
                                                              Redirects redirects = Redirects::Any) {
    return exchange(method, url, headers, body, redirects);
  }

private:
  [[nodiscard]] virtual std::expected<HttpResponse, std::string> exchange(std::string_view method, std::string_view url,
                                                                          const HttpHeaders& headers,
                                                                          const std::optional<std::string>& body,
                                                                          Redirects redirects) = 0;
};

}  // namespace pendulite
