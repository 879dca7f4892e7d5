#pragma once
// HttpClient on libcurl. One instance serves every thread: requests borrow an easy handle from a
// small pool, so connections are reused without two threads ever sharing a handle.
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "http/request_rules.hpp"
#include "platform/http_client.hpp"

namespace pendulite {

struct CurlHttpLimits {
  // Bounds the whole request, the connection attempt included.
  std::chrono::milliseconds timeout{30'000};
  long max_redirects = 5;
  std::size_t max_body_bytes = 10'485'760;
  // Roots to trust in place of the system's; empty: the system's.
  std::filesystem::path ca_file{};
};

class CurlHttpClient final : public HttpClient {
public:
  // Once `cancel` is requested, requests in flight end within about a second (curl's progress interval
  // when nothing arrives) and new ones fail at once, so that the agent's exit never waits on a hung server.
  explicit CurlHttpClient(CurlHttpLimits limits = {}, std::stop_token cancel = {});
  ~CurlHttpClient() override;
  CurlHttpClient(const CurlHttpClient&) = delete;
  CurlHttpClient& operator=(const CurlHttpClient&) = delete;

private:
  [[nodiscard]] std::expected<HttpResponse, std::string> exchange(std::string_view method, std::string_view url,
                                                                  const HttpHeaders& headers,
                                                                  const std::optional<std::string>& body,
                                                                  Redirects redirects) override;

  void* take_handle();
  void give_back(void* handle);

  CurlHttpLimits limits_;
  std::stop_token cancel_;
  std::mutex pool_mutex_;
  std::vector<void*> idle_handles_;
};

}  // namespace pendulite
