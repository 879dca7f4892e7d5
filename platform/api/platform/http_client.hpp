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

class HttpClient {
public:
  virtual ~HttpClient() = default;
  [[nodiscard]] virtual std::expected<HttpResponse, std::string> send(std::string_view method, std::string_view url,
                                                                      const HttpHeaders& headers,
                                                                      const std::optional<std::string>& body) = 0;
};

}  // namespace pendulite
