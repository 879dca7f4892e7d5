/*
 * Builds the application state an agent needs against a local standin::Server: settings, token
 * files and the span database all live in one sandbox folder and are wired into an AppState with a
 * recording curl client. The constructor starts the server first and throws if it cannot, because
 * the settings take its URL. sign_in puts tokens both in the session and in the token store, and
 * context() hands out a ServiceContext whose callbacks count tray refreshes and collect log lines
 * for tests to read. RecordingHttpClient sits in front of the curl client so tests can inspect
 * what was sent.
 */
#pragma once
// An agent signed in to the stand-in service: a real span database in a sandbox, curl over loopback,
// the encrypted token store, a stepped clock and a window that records what it was asked to do.
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app_state.hpp"
#include "fake/fake_clock.hpp"
#include "fake/fake_credential_store.hpp"
#include "fake/fake_main_window.hpp"
#include "http/curl_http_client.hpp"
#include "settings/settings.hpp"
#include "sqlite/sqlite_span_store.hpp"
#include "standin/standin.hpp"
#include "support/sandbox.hpp"
#include "sync/service_context.hpp"
#include "token_store/file_token_store.hpp"

namespace pendulite::test {

// Passes every request to the real transport and keeps a copy of what was sent.
class RecordingHttpClient final : public HttpClient {
public:
  // One request as the caller gave it, copied so it stays valid after exchange returns.
  struct Sent {
    std::string method;
    std::string url;
    HttpHeaders headers;
    std::optional<std::string> body;
    Redirects redirects = Redirects::Any;
  };

  explicit RecordingHttpClient(std::shared_ptr<HttpClient> inner) : inner_(std::move(inner)) {}

  // Returns a copy under the lock, so a test can inspect it while other threads keep sending.
  std::vector<Sent> sent() {
    std::lock_guard<std::mutex> held(mutex_);
    return sent_;
  }
  void clear() {
    std::lock_guard<std::mutex> held(mutex_);
    sent_.clear();
  }

private:
  std::expected<HttpResponse, std::string> exchange(std::string_view method, std::string_view url,
                                                    const HttpHeaders& headers, const std::optional<std::string>& body,
                                                    Redirects redirects) override {
    {
      std::lock_guard<std::mutex> held(mutex_);
      // Each request is recorded before it is forwarded, so it appears even when the transport
      // then fails.
      sent_.push_back(Sent{std::string(method), std::string(url), headers, body, redirects});
    }
    return inner_->send(method, url, headers, body, redirects);
  }

  std::shared_ptr<HttpClient> inner_;
  std::mutex mutex_;
  std::vector<Sent> sent_;
};

class ServiceFixture {
public:
  // server_ is built in the initialiser list; sandbox_, declared before it, already exists when
  // the body uses its path.
  explicit ServiceFixture(standin::Options options = {},
                          std::chrono::milliseconds http_timeout = std::chrono::seconds(20))
      : server_(std::move(options)) {
    // Nothing below runs without a server, since the settings take its URL.
    if (auto started = server_.start(); !started) throw std::runtime_error(started.error());
    Session session;
    session.settings_path = sandbox_ / "settings.json";
    session.settings.serverUrl = server_.url();
    session.settings.oauthClientId = std::string(standin::kStandinClientId);
    session.device_name = "Test Machine";
    state_.session = std::make_shared<Guarded<Session>>(std::move(session));
    // credentials_ and key_cache_ are declared before state_, so they are destroyed after the
    // token store that was given them.
    state_.token_store = std::make_shared<FileTokenStore>(sandbox_ / "tokens", credentials_, key_cache_);
    auto store = SqliteSpanStore::open(sandbox_ / "activity.sqlite");
    if (!store) throw std::runtime_error(store.error().text());
    state_.span_store = std::move(*store);
    // The recording wrapper is kept in http_ with its own type so tests can call sent() and
    // clear(); state_.http sees it as a plain HttpClient.
    http_ = std::make_shared<RecordingHttpClient>(
        std::make_shared<CurlHttpClient>(CurlHttpLimits{.timeout = http_timeout}));
    state_.http = http_;
  }

  // Tokens as a completed sign-in would store them, valid for an hour of the fixture's clock.
  void sign_in() {
    // The expiry is in milliseconds of the fixture's clock: expires_in_s 3600 at wall_ms 1,000,000
    // gives 4,600,000.
    const auto issued = server_.issue_tokens();
    OAuthTokens tokens{issued.access_token,
                       issued.refresh_token,
                       static_cast<std::uint64_t>(clock_.wall_ms()) + issued.expires_in_s * 1000,
                       std::string(standin::kStandinClientId),
                       server_.url() + "/oauth/token",
                       server_.url() + "/api/mcp"};
    auto session = state_.session->lock();
    (*session)->tokens = tokens;
    (void)state_.token_store->save_tokens(tokens);
  }

  [[nodiscard]] bool signed_in() { return (*state_.session->lock())->tokens.has_value(); }
  // Expects signed_in() to be true, since the tokens are read without a check.
  [[nodiscard]] std::string access_token() { return (*state_.session->lock())->tokens->accessToken; }

  [[nodiscard]] ServiceContext context() {
    // Both callbacks capture this, so the context must not outlive the fixture.
    return ServiceContext{state_, window_, clock_, [this] { ++tray_refreshes_; },
                          [this](std::string_view line) {
                            std::lock_guard<std::mutex> held(log_mutex_);
                            log_.emplace_back(line);
                          }};
  }

  [[nodiscard]] std::vector<std::string> log() {
    std::lock_guard<std::mutex> held(log_mutex_);
    return log_;
  }

  // The requests the stand-in saw whose path starts with the prefix.
  [[nodiscard]] std::vector<standin::Request> requests_to(const std::string& prefix) const {
    std::vector<standin::Request> found;
    // A prefix match: "/oauth" matches "/oauth/token" as well as "/oauth/authorize".
    for (auto& request : server_.requests()) {
      if (request.path.starts_with(prefix)) found.push_back(request);
    }
    return found;
  }

  Sandbox sandbox_;
  standin::Server server_;
  FakeCredentialStore credentials_;
  TokenKeyCache key_cache_;
  AppState state_;
  std::shared_ptr<RecordingHttpClient> http_;
  FakeClock clock_;
  FakeMainWindow window_;
  std::atomic<int> tray_refreshes_{0};
  // Guards log_ between the context's log callback and log().
  std::mutex log_mutex_;
  std::vector<std::string> log_;
};

}  // namespace pendulite::test
