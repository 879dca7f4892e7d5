// The whole browser sign-in: the real loopback receiver, curl over loopback to the stand-in service,
// the encrypted token store, and a scripted "browser" behind the shell's URL opener.
#include "sign_in.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>

#include "fake/fake_credential_store.hpp"
#include "fake/fake_main_window.hpp"
#include "fake/fake_url_opener.hpp"
#include "http/curl_http_client.hpp"
#include "oauth/form_urlencoded.hpp"
#include "settings/settings.hpp"
#include "standin/standin.hpp"
#include "support/agent.hpp"
#include "support/process.hpp"
#include "support/raw_tcp.hpp"
#include "support/sandbox.hpp"
#include "token_store/file_token_store.hpp"

namespace pendulite {
namespace {

using namespace std::chrono_literals;
namespace si = standin;

constexpr std::int64_t kNow = 1'700'000'000'000;

// Only wall time is frozen, so expiresAt is predictable. monotonic stays real because callback
// time-outs are measured on it, and sleep_for returns at once.
class FixedClock final : public Clock {
public:
  [[nodiscard]] std::int64_t wall_ms() const override { return kNow; }
  [[nodiscard]] std::chrono::steady_clock::time_point monotonic() const override {
    return std::chrono::steady_clock::now();
  }
  void sleep_for(std::chrono::milliseconds) override {}
};

// The query values of a URL, decoded.
FormPairs query_of(const std::string& url) {
  // Decodes everything after the first '?'; a URL with no '?' gives no pairs.
  const std::size_t question = url.find('?');
  return question == std::string::npos ? FormPairs{} : form_decode(url.substr(question + 1));
}

// Returns the first pair with that name. A missing name gives an empty string, which looks the
// same as an empty value.
std::string value_of(const FormPairs& pairs, std::string_view name) {
  for (const auto& [key, value] : pairs) {
    if (key == name) {
      return value;
    }
  }
  return {};
}

using test::read_file;

class SignInTest : public ::testing::Test {
protected:
  // A failed server start is only recorded, not fatal, so the test goes on and fails at its first
  // request.
  SignInTest() {
    EXPECT_TRUE(server_.start().has_value());
    Session session;
    session.settings_path = sandbox_ / "settings.json";
    session.device_name = "Test Machine";
    // Settings are saved inside the sandbox, and the device name is what the authorization URL's
    // device_name must carry.
    state_.session = std::make_shared<Guarded<Session>>(std::move(session));
    // Tokens go to a file in the sandbox, with the key held by the fake credential store and this
    // fixture's cache. A test can therefore build a second FileTokenStore over the same file and
    // key to read what sign-in saved.
    state_.token_store = std::make_shared<FileTokenStore>(sandbox_ / "tokens", credentials_, key_cache_);
    state_.http = std::make_shared<CurlHttpClient>(CurlHttpLimits{.timeout = 5s});
    // The browser: follows the authorization URL and, through the stand-in's redirect, reaches the
    // agent's callback. The opener returns at once, as a real one does.
    browser_.on_open_url = [this](const std::string& url) -> std::expected<void, std::string> {
      // Each opened URL is followed on its own async task, so the opener returns before the
      // callback arrives, as a real browser's would; the futures are kept so they can be waited
      // for.
      std::lock_guard<std::mutex> held(browser_mutex_);
      browsers_.push_back(std::async(
          std::launch::async, [this, url] { return browser_http_.send("GET", url, {}, std::nullopt).has_value(); }));
      return {};
    };
  }

  // Waits for every browser task, so that none is still using browser_http_ or other members
  // captured through this once the fixture is taken down.
  ~SignInTest() override {
    std::lock_guard<std::mutex> held(browser_mutex_);
    for (auto& browser : browsers_) {
      browser.wait();
    }
  }

  std::expected<void, std::string> run(std::string_view url, SignInOptions options = {}) {
    // Shortens the default five minutes to 10 s, so a sign-in whose callback never comes fails
    // quickly; a test that sets any other time-out keeps its own.
    if (options.callback_timeout == std::chrono::minutes(5)) {
      options.callback_timeout = 10s;
    }
    return sign_in(state_, browser_, window_, clock_, url, options);
  }

  // A copy taken under the session's lock, so checks never hold the lock.
  Session session_copy() { return **state_.session->lock(); }

  void sign_in_once() {
    const auto first = run(server_.url());
    ASSERT_TRUE(first.has_value()) << first.error();
  }

  test::Sandbox sandbox_;
  si::Server server_;
  FakeCredentialStore credentials_;
  TokenKeyCache key_cache_;
  // The rest of the agent on fakes; the test puts its own session, token store and HTTP client in.
  test::Agent agent_;
  // A reference into agent_, so agent_ must be declared above it; the constructor puts this test's
  // session, token store and HTTP client into that state.
  AppState& state_ = *agent_.state;
  FakeUrlOpener browser_;
  FakeMainWindow window_;
  FixedClock clock_;
  // A client of its own for the browser tasks, kept apart from the one sign-in uses.
  CurlHttpClient browser_http_{CurlHttpLimits{.timeout = 10s}};
  std::mutex browser_mutex_;
  std::vector<std::future<bool>> browsers_;
};

TEST_F(SignInTest, SignsInThroughTheBrowserAndStoresTheTokens) {
  {
    auto session = state_.session->lock();
    (*session)->signed_out_reason = "Pendulite no longer accepts this sign-in. Sign in again.";
  }
  std::vector<std::string> steps;
  SignInOptions options;
  // Each hook records a step, so the order of autostart sync, refresh timer and showing the window
  // can be checked, along with the session state autostart sees.
  options.hooks.sync_autostart = [&](Session& session) {
    steps.push_back(std::string("autostart ") + (session.settings.autostart ? "on" : "off") +
                    (session.tokens ? " signed in" : " signed out"));
  };
  options.hooks.refresh_timer = [&] { steps.push_back("refresh timer"); };
  options.hooks.show_main_window = [&] { steps.push_back("show window"); };

  // Surrounding spaces and trailing slashes, which must be stripped: the saved serverUrl is the
  // bare server URL.
  const auto result = run("  " + server_.url() + "///  ", options);
  ASSERT_TRUE(result.has_value()) << result.error();

  const Session session = session_copy();
  EXPECT_EQ(session.settings.serverUrl, server_.url());
  EXPECT_EQ(session.settings.oauthClientId, kOtherServerClientId);
  ASSERT_TRUE(session.tokens.has_value());
  EXPECT_EQ(session.tokens->clientId, kOtherServerClientId);
  EXPECT_EQ(session.tokens->tokenEndpoint, server_.url() + "/oauth/token");
  EXPECT_EQ(session.tokens->resource, server_.url() + "/api/mcp");
  // An hour's lifetime turned into milliseconds and added to the frozen clock: kNow + 3'600'000.
  EXPECT_EQ(session.tokens->expiresAt, static_cast<std::uint64_t>(kNow) + 3'600'000);
  EXPECT_FALSE(session.signed_out_reason.has_value());
  EXPECT_TRUE(server_.accepts_access_token(session.tokens->accessToken));

  // Stored encrypted, and the settings were saved with the normalised server URL.
  const auto stored = FileTokenStore(sandbox_ / "tokens", credentials_, key_cache_).load_tokens();
  ASSERT_TRUE(stored.has_value() && stored->has_value());
  EXPECT_EQ(**stored, *session.tokens);
  // The file must not hold the access token in plain text.
  EXPECT_EQ(read_file(sandbox_ / "tokens").find(session.tokens->accessToken), std::string::npos);
  EXPECT_NE(read_file(sandbox_ / "settings.json").find("\"serverUrl\": \"" + server_.url() + "\""), std::string::npos);

  auto events = window_.events;
  ASSERT_FALSE(events.empty());
  // A status update comes last; it is dropped before the remaining events are compared.
  EXPECT_EQ(events.back().first, "agent-status") << "the status strip hears of the account";
  std::erase_if(events, [](const auto& event) { return event.first == "agent-status"; });
  EXPECT_EQ(events, (std::vector<std::pair<std::string, std::string>>{{"auth-changed", "true"}}));
  EXPECT_EQ(steps, (std::vector<std::string>{"autostart on signed in", "refresh timer", "show window"}));

  // What the browser was sent to.
  ASSERT_EQ(browser_.opened_urls.size(), 1U);
  const std::string& opened = browser_.opened_urls[0];
  EXPECT_TRUE(opened.starts_with(server_.url() + "/oauth/authorize?client_id=")) << opened;
  const FormPairs query = query_of(opened);
  EXPECT_EQ(value_of(query, "scope"), "openid profile email offline_access");
  EXPECT_EQ(value_of(query, "device_name"), "Test Machine");
  EXPECT_EQ(value_of(query, "code_challenge_method"), "S256");
  const std::string redirect = value_of(query, "redirect_uri");
  EXPECT_TRUE(redirect.starts_with("http://127.0.0.1:") && redirect.ends_with("/callback")) << redirect;

  // The listener is gone once the command has returned.
  const std::string port = redirect.substr(17, redirect.size() - 17 - 9);
  test::TcpClient late(static_cast<std::uint16_t>(std::stoi(port)));
  // Connecting to that port must now fail, because the listener has closed.
  EXPECT_FALSE(late.connected());
}

TEST_F(SignInTest, AWaitingSignInCanBeReopenedAndCancelledAndANewOneStarts) {
  EXPECT_FALSE(cancel_sign_in(state_)) << "nothing waits";
  EXPECT_EQ(waiting_sign_in_page(state_), std::nullopt);
  // The user closed the browser's tab: nothing ever comes back.
  auto follow = std::move(browser_.on_open_url);
  browser_.on_open_url = [](const std::string&) -> std::expected<void, std::string> { return {}; };
  SignInOptions options;
  // Ten minutes, far beyond the 60 s wait below, so only the cancel can end this sign-in in time.
  options.callback_timeout = 10min;
  auto waiting = std::async(std::launch::async,
                            [&] { return sign_in(state_, browser_, window_, clock_, server_.url(), options); });
  // The waiting page is known only once the URL has been opened, so the test waits for it instead
  // of racing the sign-in task.
  ASSERT_TRUE(test::wait_until([&] { return waiting_sign_in_page(state_).has_value(); }, 60s));
  ASSERT_EQ(browser_.opened_urls.size(), 1U);
  EXPECT_EQ(waiting_sign_in_page(state_), browser_.opened_urls[0]);

  EXPECT_TRUE(cancel_sign_in(state_));
  // Long before the browser's time-out.
  ASSERT_EQ(waiting.wait_for(60s), std::future_status::ready);
  const auto cancelled = waiting.get();
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error(), "sign-in cancelled");
  EXPECT_EQ(waiting_sign_in_page(state_), std::nullopt);
  EXPECT_FALSE(session_copy().tokens.has_value());

  // The listener is closed, and the next sign-in goes through.
  const FormPairs query = query_of(browser_.opened_urls[0]);
  const std::string redirect = value_of(query, "redirect_uri");
  test::TcpClient late(static_cast<std::uint16_t>(std::stoi(redirect.substr(17, redirect.size() - 17 - 9))));
  EXPECT_FALSE(late.connected());
  browser_.on_open_url = std::move(follow);
  sign_in_once();
  EXPECT_TRUE(session_copy().tokens.has_value());
}

TEST_F(SignInTest, FailuresEndTheCommandWithTheStepsText) {
  sign_in_once();
  const OAuthTokens first = *session_copy().tokens;
  // Cleared so that each case can check that a failure announces nothing.
  window_.events.clear();

  struct Case {
    std::string name;
    si::Options options;
    std::string text;
  };
  const std::vector<Case> cases{
      {"metadata 503", si::Options{.metadata = si::Metadata::Unavailable}, "Clerk is not configured on this server"},
      {"metadata 404", si::Options{.metadata = si::Metadata::Missing},
       "could not read the OAuth authorization-server document"},
      {"denied", si::Options{.deny_error = "access_denied"}, "authorization failed: access_denied"},
      {"invalid_grant", si::Options{.token_failure = si::TokenFailure::InvalidGrant},
       "token exchange failed (invalid_grant)"},
      {"502", si::Options{.token_failure = si::TokenFailure::HtmlBadGateway}, "token exchange failed (502)"},
      {"no refresh token", si::Options{.issue_refresh_token = false},
       "token exchange returned no refresh_token (ask Clerk for offline_access)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.set_options(c.options);
    const auto result = run(server_.url());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.text);
    // The earlier sign-in stands; nothing was announced.
    EXPECT_EQ(session_copy().tokens, first);
    EXPECT_TRUE(window_.events.empty());
  }
}

TEST_F(SignInTest, TheServerUrlIsSavedEvenWhenALaterStepFails) {
  // A non-http(s) scheme is refused before any request, so no browser is opened.
  const auto bad = run("ftp://example.com");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "server URL is not http(s)");
  EXPECT_TRUE(browser_.opened_urls.empty());

  std::string gone_url;
  {
    // Started only to get a URL and then stopped, so nothing listens at gone_url any more.
    si::Server gone;
    ASSERT_TRUE(gone.start().has_value());
    gone_url = gone.url();
  }
  // The trailing slash is stripped; the saved URL matches gone_url even though the metadata fetch
  // failed.
  const auto unreachable = run(gone_url + "/");
  ASSERT_FALSE(unreachable.has_value());
  EXPECT_EQ(unreachable.error(), "could not read the OAuth authorization-server document");
  EXPECT_EQ(session_copy().settings.serverUrl, gone_url);
  EXPECT_NE(read_file(sandbox_ / "settings.json").find(gone_url), std::string::npos);
  EXPECT_TRUE(browser_.opened_urls.empty());
}

TEST_F(SignInTest, TheBrowserStepsFailures) {
  // The opener itself fails.
  browser_.on_open_url = [](const std::string&) -> std::expected<void, std::string> {
    return std::unexpected(std::string("no browser is installed"));
  };
  EXPECT_EQ(run(server_.url()).error(), "no browser is installed");

  // The user never comes back.
  browser_.on_open_url = [](const std::string&) -> std::expected<void, std::string> { return {}; };
  SignInOptions quick;
  // A short time-out, so the case of a user who never comes back fails in well under a second.
  quick.callback_timeout = 300ms;
  EXPECT_EQ(run(server_.url(), quick).error(), "timed out waiting for the browser");
  EXPECT_FALSE(session_copy().tokens.has_value());
}

TEST_F(SignInTest, AForgedRedirectIsIgnoredAndTheBrowsersOwnStillSignsIn) {
  // Something else reaches the callback first, with a code of its own and a guessed state, then an
  // error without the state; only then does the browser come back from the authorization page.
  std::vector<std::optional<std::string>> forged_answers;
  browser_.on_open_url = [this, &forged_answers](const std::string& url) -> std::expected<void, std::string> {
    std::lock_guard<std::mutex> held(browser_mutex_);
    browsers_.push_back(std::async(std::launch::async, [this, url, &forged_answers] {
      const std::string redirect = value_of(query_of(url), "redirect_uri");
      // std::stoi reads only the leading digits and stops at "/callback", so the port comes out
      // without cutting off the suffix.
      const auto port = static_cast<std::uint16_t>(std::stoi(redirect.substr(17)));
      // Each forged request goes on a new connection, and its whole answer is read until the
      // receiver closes it.
      for (const std::string query : {"?code=forged&state=guessed", "?error=access_denied"}) {
        test::TcpClient forger(port);
        forger.send("GET /callback" + query + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        forged_answers.push_back(forger.read_to_close(30s));
      }
      return browser_http_.send("GET", url, {}, std::nullopt).has_value();
    }));
    return {};
  };
  server_.clear_requests();
  const auto result = run(server_.url());
  ASSERT_TRUE(result.has_value()) << result.error();
  {
    std::lock_guard<std::mutex> held(browser_mutex_);
    for (auto& browser : browsers_) browser.wait();
  }
  // Both forgeries get an empty 204 and the connection is closed, while the sign-in keeps waiting
  // for the real callback.
  constexpr std::string_view kNoContent = "HTTP/1.1 204 No Content\r\ncontent-length: 0\r\nconnection: close\r\n\r\n";
  EXPECT_EQ(forged_answers,
            (std::vector<std::optional<std::string>>{std::string(kNoContent), std::string(kNoContent)}));
  // Exactly one token exchange, and never with the forged code: the guessed state and the
  // state-less error were both ignored.
  int exchanges = 0;
  for (const auto& request : server_.requests()) {
    if (request.path == "/oauth/token") {
      ++exchanges;
      EXPECT_NE(request.param("code"), "forged");
    }
  }
  EXPECT_EQ(exchanges, 1);
  ASSERT_TRUE(session_copy().tokens.has_value());
  EXPECT_TRUE(server_.accepts_access_token(session_copy().tokens->accessToken));
}

// Browsers open connections ahead of need; one that never sends a request must not keep the
// redirect from being read.
TEST_F(SignInTest, ASpeculativeConnectionDoesNotHoldUpTheRedirect) {
  std::vector<std::unique_ptr<test::TcpClient>> idle;
  browser_.on_open_url = [this, &idle](const std::string& url) -> std::expected<void, std::string> {
    const std::string redirect = value_of(query_of(url), "redirect_uri");
    const std::uint16_t port = static_cast<std::uint16_t>(std::stoi(redirect.substr(17)));
    // Two speculative connections: one sends nothing at all, and the other only the first byte of
    // a request.
    idle.push_back(std::make_unique<test::TcpClient>(port));
    idle.push_back(std::make_unique<test::TcpClient>(port));
    idle.back()->send("G");
    std::lock_guard<std::mutex> held(browser_mutex_);
    browsers_.push_back(std::async(
        std::launch::async, [this, url] { return browser_http_.send("GET", url, {}, std::nullopt).has_value(); }));
    return {};
  };
  SignInOptions options;
  // A long time-out, so success means the real redirect was read despite the idle connections, not
  // that a wait ran out.
  options.callback_timeout = 300s;
  const auto result = run(server_.url(), options);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_TRUE(session_copy().tokens.has_value());
  ASSERT_EQ(idle.size(), 2U);
  EXPECT_TRUE(idle[0]->connected());
}

TEST_F(SignInTest, AFailedStoreLeavesTheSessionAsItWas) {
  // The fake refuses to write the oauth-key entry. Sign-in ends with that text unchanged, keeps no
  // tokens and announces nothing.
  credentials_.fail(FakeCredentialStore::Operation::Write, "oauth-key", "Platform secure storage failure: locked");
  const auto result = run(server_.url());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Platform secure storage failure: locked");
  EXPECT_FALSE(session_copy().tokens.has_value());
  EXPECT_TRUE(window_.events.empty());
}

TEST_F(SignInTest, APoisonedSessionLockIsReported) {
  { (*state_.session->lock()).poison(); }
  EXPECT_EQ(run(server_.url()).error(), "poisoned lock: another task failed inside");
}

// The stand-alone stand-in, as a developer runs it, signs the agent in just the same; its switches
// reach the service's behaviour.
TEST_F(SignInTest, TheStandaloneStandinProcess) {
  const std::string program = PENDULITE_BINARY_DIR "/tools/standin/pendulite-standin";
  if (access(program.c_str(), X_OK) != 0) {
    GTEST_SKIP() << "pendulite-standin is not built";
  }
  // The stand-in prints "listening on <url>" once it accepts connections.
  const auto launch = [&](std::vector<std::string> args) -> std::pair<test::Process, std::string> {
    args.insert(args.begin(), program);
    test::Process process({.argv = std::move(args), .pipe_stdout = true});
    // Blocks until the first line of output. If no line comes or the marker is missing, the
    // returned URL is empty and the caller's check fails.
    const std::string text = process.read_line().value_or("");
    const std::string marker = "listening on ";
    const auto at = text.find(marker);
    return {std::move(process), at == std::string::npos ? std::string{} : text.substr(at + marker.size())};
  };
  const auto stop = [](test::Process& process) {
    process.signal(SIGTERM);
    return process.wait_exit();
  };

  // --expires-in is in seconds: 120 becomes kNow + 120'000 in expiresAt.
  auto [standin, url] = launch({"--expires-in", "120"});
  ASSERT_TRUE(url.starts_with("http://127.0.0.1:")) << url;
  const auto signed_in = run(url);
  EXPECT_TRUE(signed_in.has_value()) << signed_in.error();
  EXPECT_EQ(session_copy().tokens->expiresAt, static_cast<std::uint64_t>(kNow) + 120'000);
  // Stopped with SIGTERM, and it must exit with status 0.
  EXPECT_EQ(stop(standin), 0);

  auto [standin_503, url_503] = launch({"--metadata", "503"});
  ASSERT_FALSE(url_503.empty());
  EXPECT_EQ(run(url_503).error(), "Clerk is not configured on this server");
  EXPECT_EQ(stop(standin_503), 0);
}

}  // namespace
}  // namespace pendulite
