#pragma once
// HttpClient on WinHTTP, the system's own HTTP stack: the system's proxy settings and certificate
// store, with the limits, redirect rules and error texts of the Linux client. Windows only.
#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "http/request_rules.hpp"
#include "platform/http_client.hpp"

namespace pendulite {

struct WinHttpLimits {
  // Bounds the whole request, redirects and the connection attempts included.
  std::chrono::milliseconds timeout{30'000};
  long max_redirects = 5;
  std::size_t max_body_bytes = 10'485'760;
};

class WinHttpClient final : public HttpClient {
public:
  // Once `cancel` is requested, requests in flight are aborted at once (their handles closed) and new
  // ones fail at once, so that the agent's exit never waits on a hung server.
  explicit WinHttpClient(WinHttpLimits limits = {}, std::stop_token cancel = {});
  ~WinHttpClient() override;
  WinHttpClient(const WinHttpClient&) = delete;
  WinHttpClient& operator=(const WinHttpClient&) = delete;

private:
  struct Hop;

  [[nodiscard]] std::expected<HttpResponse, std::string> exchange(std::string_view method, std::string_view url,
                                                                  const HttpHeaders& headers,
                                                                  const std::optional<std::string>& body,
                                                                  Redirects redirects) override;
  [[nodiscard]] std::expected<Hop, std::string> send_once(const std::string& method, const std::string& url,
                                                          const HttpHeaders& headers,
                                                          const std::optional<std::string>& body,
                                                          std::chrono::steady_clock::time_point deadline);

  WinHttpLimits limits_;
  std::stop_token cancel_;
  void* session_ = nullptr;  // HINTERNET, asynchronous
  std::string open_error_;
};

}  // namespace pendulite
