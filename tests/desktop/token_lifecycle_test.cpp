#include "token_lifecycle.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "fake/fake_clock.hpp"
#include "fake/fake_credential_store.hpp"
#include "fake/fake_main_window.hpp"
#include "http/curl_http_client.hpp"
#include "loopback/loopback.hpp"
#include "oauth/authorize_url.hpp"
#include "oauth/discovery.hpp"
#include "oauth/token_requests.hpp"
#include "session_open.hpp"
#include "standin/standin.hpp"
#include "support/agent.hpp"
#include "support/sandbox.hpp"
#include "token_store/file_token_store.hpp"

namespace pendulite {
namespace {

using namespace std::chrono_literals;
using Op = FakeCredentialStore::Operation;

constexpr std::int64_t kNow = 1'714'557'600'000;

// Only the expiry and the access token vary. The client id is the one the lifecycle accepts, so
// stored sets are kept rather than dropped.
OAuthTokens tokens_expiring_at(std::uint64_t expires_at, std::string access = "access-1") {
  return {std::move(access),     "refresh-1", expires_at, "Xq7pLm2VdR9sKt4B", "https://clerk.example/oauth/token",
          "https://pendulite.io"};
}

// The agent's state on fakes: a real encrypted token file whose key lives in a fake credential
// store, the fake clock and shell, and a refresh request the test scripts.
class TokenLifecycleTest : public ::testing::Test {
protected:
  TokenLifecycleTest() {
    state_.running_entry.lock().value()->emplace(RunningEntry{"entry-1", "2024-05-01T10:00:00.000Z", "Project"});
    agent_refresh_ = lifecycle_.refresh;
    lifecycle_.refresh = [this](const OAuthTokens& tokens, std::uint64_t now) {
      refreshed_.push_back({tokens, now});
      // answer_ is looked up on every call, not captured once, so a test may reassign it after
      // construction and the next refresh uses the new script.
      return answer_(tokens, now);
    };
  }

  // Writes through store_tokens under the session lock, updating both the file and memory as a
  // real sign-in does.
  void sign_in(const OAuthTokens& tokens) {
    auto session = state_.session->lock().value();
    ASSERT_TRUE(store_tokens(*session, *store_, tokens).has_value());
  }
  // Returns a copy, so the lock is released before the caller inspects it.
  Session session() { return *state_.session->lock().value(); }
  // A fresh FileTokenStore reads what is on disk now, independent of the session in memory;
  // sharing cache_ spares a credential read.
  std::optional<OAuthTokens> stored() { return FileTokenStore(file_, credentials_, cache_).load_tokens().value(); }

  // What "After a sign-out" leaves behind.
  void expect_signed_out_effects(int times) {
    // Counts only "auth-changed" events, each of which must say false; status events are ignored,
    // and timer events must carry null.
    int events = 0;
    for (const auto& [event, payload] : window_.events) {
      // The status strip and a mirrored timer hear of it in their own words.
      if (event == "agent-status") continue;
      if (event == "timer-changed") {
        EXPECT_EQ(payload, "null");
        continue;
      }
      EXPECT_EQ(event, "auth-changed");
      EXPECT_EQ(payload, "false");
      ++events;
    }
    EXPECT_EQ(events, times);
    // Every sign-out also refreshes the tray once, so the tray count must equal the event count.
    EXPECT_EQ(tray_refreshes_, times);
    if (times > 0) {
      EXPECT_FALSE(state_.running_entry.lock().value()->has_value());
    }
  }

  test::Agent agent_;  // its clock starts at kNow
  AppState& state_ = *agent_.state;
  std::filesystem::path file_ = agent_.data / "tokens";
  FakeCredentialStore& credentials_ = agent_.credentials;
  // A key cache of the test's own, so that a test can load the file afresh past it.
  TokenKeyCache cache_;
  // The store shares cache_ with stored(), so once the key has been read it comes from the cache;
  // the failed-store test depends on this.
  std::shared_ptr<FileTokenStore> store_ = std::make_shared<FileTokenStore>(file_, credentials_, cache_);
  FakeClock& clock_ = agent_.clock;
  FakeMainWindow& window_ = agent_.window;
  // This initializer runs only for its side effect. Placed before lifecycle_, it puts store_ into
  // the state before token_lifecycle captures that state, because members initialise in
  // declaration order.
  bool state_ready_ = [this] {
    state_.token_store = store_;
    return true;
  }();
  int tray_refreshes_ = 0;
  TokenLifecycle lifecycle_ = token_lifecycle(state_, window_, clock_, [this] { ++tray_refreshes_; });
  RefreshRequest agent_refresh_;

  // By default a refresh succeeds with "access-2", expiring one hour after the `now` it is given.
  // For example, a refresh at kNow expires at kNow + 3'600'000.
  std::function<std::expected<OAuthTokens, OAuthError>(const OAuthTokens&, std::uint64_t)> answer_ =
      [](const OAuthTokens& tokens, std::uint64_t now) {
        auto fresh = tokens;
        fresh.accessToken = "access-2";
        fresh.expiresAt = now + 3'600'000;
        return std::expected<OAuthTokens, OAuthError>(fresh);
      };
  std::vector<std::pair<OAuthTokens, std::uint64_t>> refreshed_;
};

// Each session operation changes memory only after the store succeeds. Rejecting the session token
// matches the current access token exactly and case-sensitively ("ACCESS-1" does not match). A
// successful reject signs out with a reason; sign_out_session clears the reason.
TEST_F(TokenLifecycleTest, SessionOperationsChangeMemoryOnlyWhenTheStoreSucceeds) {
  auto held = state_.session->lock().value();
  Session& session = *held;
  const auto tokens = tokens_expiring_at(kNow + 3'600'000);

  // Writing the key entry fails, so saving the set fails. Both the tokens and the earlier reason
  // stay as they were.
  credentials_.fail(Op::Write, kTokenKeyEntry, "keyring locked");
  session.signed_out_reason = "earlier reason";
  EXPECT_EQ(store_tokens(session, *store_, tokens).error().text(), "keyring locked");
  EXPECT_FALSE(session.tokens.has_value());
  EXPECT_EQ(session.signed_out_reason, "earlier reason");
  credentials_.stop_failing();

  ASSERT_TRUE(store_tokens(session, *store_, tokens).has_value());
  EXPECT_EQ(session.tokens, tokens);
  EXPECT_FALSE(session.signed_out_reason.has_value());

  EXPECT_FALSE(reject_session_token(session, *store_, "access-0").value());
  EXPECT_FALSE(reject_session_token(session, *store_, "ACCESS-1").value());
  EXPECT_EQ(session.tokens, tokens);

  // Removing the key entry fails, so the reject, invalidate and sign-out paths all return the
  // store's text and leave the session untouched.
  credentials_.fail(Op::Remove, kTokenKeyEntry, "keyring locked");
  EXPECT_EQ(reject_session_token(session, *store_, "access-1").error().text(), "keyring locked");
  EXPECT_EQ(invalidate_sign_in(session, *store_).error().text(), "keyring locked");
  EXPECT_EQ(sign_out_session(session, *store_).error().text(), "keyring locked");
  EXPECT_EQ(session.tokens, tokens);
  EXPECT_FALSE(session.signed_out_reason.has_value());
  credentials_.stop_failing();

  EXPECT_TRUE(reject_session_token(session, *store_, "access-1").value());
  EXPECT_FALSE(session.tokens.has_value());
  EXPECT_EQ(session.signed_out_reason, "Pendulite no longer accepts this sign-in. Sign in again.");
  EXPECT_FALSE(std::filesystem::exists(file_));

  ASSERT_TRUE(sign_out_session(session, *store_).has_value());
  EXPECT_FALSE(session.signed_out_reason.has_value());
}

// Signed out, get_access_token returns an empty optional, not an error. Signed in, it refreshes
// when expires_at ≤ now + 60'000, with now read from the clock and clamped to 0. For example, at
// kNow, an expiry of kNow + 60'000 refreshes and kNow + 60'001 does not.
TEST_F(TokenLifecycleTest, GetAccessTokenRefreshesOnlyWithinTheLastMinute) {
  EXPECT_EQ(get_access_token(lifecycle_).value(), std::nullopt);

  struct Case {
    std::int64_t clock_ms;
    std::uint64_t expires_at;
    bool refreshes;
  };
  const std::array kCases = {
      Case{kNow, kNow + 60'001, false},
      Case{kNow, kNow + 60'000, true},
      Case{kNow, kNow + 1, true},
      Case{kNow, 0, true},
      Case{0, 60'001, false},
      Case{0, 60'000, true},
      Case{0, 59'999, true},        // below a minute the limit is 0 itself
      Case{-5'000, 60'001, false},  // a clock before 1970 reads as 0
      Case{-5'000, 60'000, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.clock_ms) + " / " + std::to_string(c.expires_at));
    // Moves the clock by the difference, backwards if need be, so it reads exactly c.clock_ms.
    clock_.advance(std::chrono::milliseconds(c.clock_ms - clock_.wall_ms()));
    refreshed_.clear();
    sign_in(tokens_expiring_at(c.expires_at));
    const auto token = get_access_token(lifecycle_);
    ASSERT_TRUE(token.has_value()) << token.error();
    EXPECT_EQ(**token, c.refreshes ? "access-2" : "access-1");
    ASSERT_EQ(refreshed_.size(), c.refreshes ? 1U : 0U);
    if (c.refreshes) {
      // The refresh receives the clamped time: a clock at -5'000 passes 0.
      EXPECT_EQ(refreshed_[0].second, static_cast<std::uint64_t>(std::max<std::int64_t>(c.clock_ms, 0)));
    }
  }
}

// A refreshed set goes into memory and onto disk. When the later save fails, its error names the
// file, the previous set stays in memory, and nothing signs out.
TEST_F(TokenLifecycleTest, ARefreshedSetIsStoredAndAFailedStoreKeepsThePreviousOne) {
  const auto old_set = tokens_expiring_at(kNow + 1000);
  sign_in(old_set);
  const auto token = get_access_token(lifecycle_);
  ASSERT_TRUE(token.has_value()) << token.error();
  EXPECT_EQ(**token, "access-2");
  EXPECT_EQ(session().tokens->accessToken, "access-2");
  EXPECT_EQ(stored(), session().tokens);

  // The file can no longer be replaced: the store's text, and the set in memory and on disk stays.
  const auto current = *session().tokens;
  answer_ = [](const OAuthTokens& tokens, std::uint64_t) {
    auto fresh = tokens;
    fresh.accessToken = "access-3";
    return std::expected<OAuthTokens, OAuthError>(fresh);
  };
  credentials_.fail(Op::Read, "", "should not be asked: the key is cached");
  // A non-empty directory at the token path makes saving the new set there fail.
  std::filesystem::remove(file_);
  std::filesystem::create_directories(file_ / "occupied");
  // Naming the current token "access-2" as rejected forces a refresh, even though its expiry is
  // not near.
  const auto failed = refresh_access_token(lifecycle_, "access-2");
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().find(file_.string()), std::string::npos) << failed.error();
  EXPECT_EQ(session().tokens, current);
  expect_signed_out_effects(0);
}

// Refresh and Exchange errors whose code is 401, 400, invalid_grant, invalid_token or
// unauthorized_client (any case) count as definitive. Other codes, a code with a leading space,
// and Http or Denied errors do not. A definitive refusal signs out and deletes the file and every
// credential; any other failure keeps the set and the running entry.
TEST_F(TokenLifecycleTest, DefinitiveRefusalsSignOutAndOtherFailuresKeepTheUserSignedIn) {
  using K = OAuthError::Kind;
  struct Case {
    OAuthError error;
    bool definitive;
  };
  const std::array kCases = {
      Case{{K::Refresh, "401"}, true},
      Case{{K::Refresh, "400"}, true},
      Case{{K::Refresh, "invalid_grant"}, true},
      Case{{K::Refresh, "Invalid_Token"}, true},
      Case{{K::Exchange, "UNAUTHORIZED_CLIENT"}, true},
      Case{{K::Refresh, "500"}, false},
      Case{{K::Refresh, "403"}, false},
      Case{{K::Refresh, "invalid_request"}, false},
      Case{{K::Refresh, " invalid_grant"}, false},
      Case{{K::Http, "Couldn't connect to server"}, false},
      Case{{K::Denied, "invalid_grant"}, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.error.text());
    EXPECT_EQ(is_definitive_refusal(c.error), c.definitive);
    window_.events.clear();
    tray_refreshes_ = 0;
    // The running entry is seeded again for each case, because a definitive case clears it.
    state_.running_entry.lock().value()->emplace(RunningEntry{"entry-1", "2024-05-01T10:00:00.000Z", "P"});
    // An expiry equal to now puts the set inside the last minute, so get_access_token always
    // attempts a refresh.
    const auto tokens = tokens_expiring_at(kNow);
    sign_in(tokens);
    answer_ = [&c](const OAuthTokens&, std::uint64_t) {
      return std::expected<OAuthTokens, OAuthError>(std::unexpected(c.error));
    };

    const auto token = get_access_token(lifecycle_);
    ASSERT_FALSE(token.has_value());
    EXPECT_EQ(token.error(), c.error.text());
    if (c.definitive) {
      EXPECT_FALSE(session().tokens.has_value());
      EXPECT_EQ(session().signed_out_reason, kSignInRejectedReason);
      EXPECT_FALSE(std::filesystem::exists(file_));
      EXPECT_EQ(credentials_.size(), 0U);
      expect_signed_out_effects(1);
    } else {
      EXPECT_EQ(session().tokens, tokens);
      EXPECT_EQ(stored(), tokens);
      expect_signed_out_effects(0);
      EXPECT_TRUE(state_.running_entry.lock().value()->has_value());
    }
  }
}

// Deleting the credentials fails, so the sign-out does not happen. The caller still gets the
// refusal's text, and the session keeps its tokens.
TEST_F(TokenLifecycleTest, ARefusalWhoseSignOutFailsStillReportsTheRefusal) {
  sign_in(tokens_expiring_at(kNow));
  answer_ = [](const OAuthTokens&, std::uint64_t) {
    return std::expected<OAuthTokens, OAuthError>(std::unexpected(OAuthError{OAuthError::Kind::Refresh, "401"}));
  };
  credentials_.fail(Op::Remove, "", "keyring locked");
  EXPECT_EQ(get_access_token(lifecycle_).error(), "token refresh failed (401)");
  EXPECT_TRUE(session().tokens.has_value());
  expect_signed_out_effects(0);
}

// refresh_access_token compares the rejected token with the current one. A mismatch means a newer
// token is already in place, so it is returned with no request; a match refreshes regardless of
// expiry.
TEST_F(TokenLifecycleTest, RefreshAccessTokenRefreshesOnlyTheRejectedToken) {
  EXPECT_EQ(refresh_access_token(lifecycle_, "anything").error(), "not signed in");

  sign_in(tokens_expiring_at(kNow + 3'600'000));
  // Someone else refreshed already: the current token, no request.
  EXPECT_EQ(refresh_access_token(lifecycle_, "access-0").value(), "access-1");
  EXPECT_TRUE(refreshed_.empty());
  // The rejected token is current: refreshed although an hour remains.
  EXPECT_EQ(refresh_access_token(lifecycle_, "access-1").value(), "access-2");
  ASSERT_EQ(refreshed_.size(), 1U);
  // The refresh is made at the clock's reading, kNow.
  EXPECT_EQ(refreshed_[0].second, static_cast<std::uint64_t>(kNow));
  EXPECT_EQ(stored()->accessToken, "access-2");
}

// reject_access_token signs out only when the rejected token is the current one, and only after
// the store deletes it. Unlike sign_out, it never touches the window.
TEST_F(TokenLifecycleTest, RejectAccessTokenSignsOutOnlyForTheCurrentToken) {
  sign_in(tokens_expiring_at(kNow + 3'600'000));
  ASSERT_TRUE(reject_access_token(lifecycle_, "access-0").has_value());
  EXPECT_TRUE(session().tokens.has_value());
  expect_signed_out_effects(0);

  credentials_.fail(Op::Remove, kTokenKeyEntry, "keyring locked");
  EXPECT_EQ(reject_access_token(lifecycle_, "access-1").error(), "keyring locked");
  EXPECT_TRUE(session().tokens.has_value());
  expect_signed_out_effects(0);
  credentials_.stop_failing();

  ASSERT_TRUE(reject_access_token(lifecycle_, "access-1").has_value());
  EXPECT_FALSE(session().tokens.has_value());
  EXPECT_EQ(session().signed_out_reason, kSignInRejectedReason);
  expect_signed_out_effects(1);
  EXPECT_TRUE(window_.window_calls.empty());
}

// sign_out also removes the legacy credentials entry, and a failure there leaves everything in
// place. Success clears the tokens and the reason and brings the window forward. When already
// signed out, it still deletes a leftover file and credentials and announces the sign-out again.
TEST_F(TokenLifecycleTest, SignOutClearsEverythingEvenWhenAlreadySignedOut) {
  sign_in(tokens_expiring_at(kNow + 3'600'000));
  {
    auto held = state_.session->lock().value();
    held->signed_out_reason = "stale";
  }
  credentials_.fail(Op::Remove, kLegacyTokensEntry, "keyring locked");
  EXPECT_EQ(sign_out(lifecycle_).error(), "keyring locked");
  EXPECT_TRUE(session().tokens.has_value());
  expect_signed_out_effects(0);
  EXPECT_TRUE(window_.window_calls.empty());
  credentials_.stop_failing();

  ASSERT_TRUE(sign_out(lifecycle_).has_value());
  EXPECT_FALSE(session().tokens.has_value());
  EXPECT_FALSE(session().signed_out_reason.has_value());
  expect_signed_out_effects(1);
  EXPECT_EQ(window_.window_calls, (std::vector<std::string>{"unminimize", "show", "focus"}));

  // Signed out in memory, yet a file and credentials are there: they go too, and the page hears of it.
  ASSERT_TRUE(FileTokenStore(file_, credentials_, cache_).save_tokens(tokens_expiring_at(1)).has_value());
  // A leftover legacy entry next to the file, both of which the next sign-out must remove.
  credentials_.set(kLegacyTokensEntry, "{}");
  ASSERT_TRUE(sign_out(lifecycle_).has_value());
  EXPECT_FALSE(std::filesystem::exists(file_));
  EXPECT_EQ(credentials_.size(), 0U);
  expect_signed_out_effects(2);
}

// An exception thrown while the session guard is held marks the lock poisoned. After that, every
// command returns the poisoned text, no refresh runs, and the file stays.
TEST_F(TokenLifecycleTest, APoisonedSessionFailsEveryCommandWithItsText) {
  sign_in(tokens_expiring_at(kNow));
  try {
    auto held = state_.session->lock().value();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  const std::string poisoned = "poisoned lock: another task failed inside";
  EXPECT_EQ(get_access_token(lifecycle_).error(), poisoned);
  EXPECT_EQ(refresh_access_token(lifecycle_, "access-1").error(), poisoned);
  EXPECT_EQ(reject_access_token(lifecycle_, "access-1").error(), poisoned);
  EXPECT_EQ(sign_out(lifecycle_).error(), poisoned);
  EXPECT_TRUE(refreshed_.empty());
  EXPECT_TRUE(std::filesystem::exists(file_));
}

// ---- what happens while a refresh request is in flight ------------------------------------------

// Holds the scripted refresh until the test lets it answer.
class Latch {
public:
  // Marks arrival and wakes the waiting test, then blocks the calling thread until release().
  void arrive() {
    std::unique_lock<std::mutex> held(mutex_);
    arrived_ = true;
    changed_.notify_all();
    changed_.wait(held, [this] { return released_; });
  }
  // Returns once arrive() has run, so the refresh is known to be in flight.
  void wait_for_arrival() {
    std::unique_lock<std::mutex> held(mutex_);
    changed_.wait(held, [this] { return arrived_; });
  }
  void release() {
    const std::lock_guard<std::mutex> held(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  // The same answer, given only once the test releases it.
  template <class Answer>
  Answer holding(Answer answer) {
    // Wraps an answer so it blocks at arrive() before answering. The answer is captured by value,
    // so reassigning answer_ afterwards causes no recursion.
    return [this, answer](const OAuthTokens& tokens, std::uint64_t now) {
      arrive();
      return answer(tokens, now);
    };
  }

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool arrived_ = false;
  bool released_ = false;
};

// The sign-out happens while the refresh is held. Its result is then discarded: the caller gets an
// empty optional, and no token file is written back.
TEST_F(TokenLifecycleTest, ASignOutDuringARefreshIsNotUndoneByItsResult) {
  sign_in(tokens_expiring_at(kNow));
  Latch latch;
  answer_ = latch.holding(answer_);
  auto pending = std::async(std::launch::async, [&] { return get_access_token(lifecycle_); });
  latch.wait_for_arrival();
  ASSERT_TRUE(sign_out(lifecycle_).has_value());
  latch.release();
  const auto token = pending.get();
  ASSERT_TRUE(token.has_value()) << token.error();
  EXPECT_EQ(*token, std::nullopt);
  EXPECT_FALSE(session().tokens.has_value());
  EXPECT_FALSE(std::filesystem::exists(file_));
}

// The old set is refused while a newer sign-in has replaced it. Because the refused set is no
// longer current, the newer set stays in memory and on disk, and nothing signs out.
TEST_F(TokenLifecycleTest, ARefusalOfAnOldSetLeavesASignInMadeMeanwhile) {
  sign_in(tokens_expiring_at(kNow));
  Latch latch;
  answer_ = [&](const OAuthTokens&, std::uint64_t) {
    latch.arrive();
    return std::expected<OAuthTokens, OAuthError>(
        std::unexpected(OAuthError{OAuthError::Kind::Refresh, "invalid_grant"}));
  };
  auto pending = std::async(std::launch::async, [&] { return refresh_access_token(lifecycle_, "access-1"); });
  latch.wait_for_arrival();
  const auto newer = tokens_expiring_at(kNow + 3'600'000, "access-new");
  sign_in(newer);
  latch.release();
  EXPECT_EQ(pending.get().error(), "token refresh failed (invalid_grant)");
  EXPECT_EQ(session().tokens, newer);
  EXPECT_EQ(stored(), newer);
  expect_signed_out_effects(0);
}

// Callers arriving while a refresh is in flight wait for it and share its result. Even
// refresh_access_token with "access-1" gets "access-2" without a second request.
TEST_F(TokenLifecycleTest, ConcurrentCallersShareOneRefresh) {
  sign_in(tokens_expiring_at(kNow));
  Latch latch;
  answer_ = latch.holding(answer_);
  auto first = std::async(std::launch::async, [&] { return get_access_token(lifecycle_); });
  latch.wait_for_arrival();
  auto second = std::async(std::launch::async, [&] { return refresh_access_token(lifecycle_, "access-1"); });
  auto third = std::async(std::launch::async, [&] { return get_access_token(lifecycle_); });
  std::this_thread::sleep_for(50ms);  // let them reach the gate; the result holds either way
  latch.release();
  EXPECT_EQ(first.get().value(), "access-2");
  EXPECT_EQ(second.get().value(), "access-2");
  EXPECT_EQ(third.get().value(), "access-2");
  EXPECT_EQ(refreshed_.size(), 1U);
}

// ---- against the stand-in service over loopback -------------------------------------------------

class TokenLifecycleStandinTest : public TokenLifecycleTest {
protected:
  // Uses a real curl client and puts the agent's own refresh request back in place of the scripted
  // one.
  TokenLifecycleStandinTest() {
    state_.http = http_;
    lifecycle_.refresh = agent_refresh_;
  }

  // Signs in the way a browser would, straight against the stand-in, and stores the set.
  OAuthTokens sign_in_at_standin() {
    // Discovers the endpoints, makes PKCE values and a loopback listener, and builds the authorize
    // URL. The GET that plays the browser runs on its own thread while this one waits on the
    // listener for the callback, and the code is then exchanged at kNow.
    const auto endpoints = discover(*http_, server_.url());
    EXPECT_TRUE(endpoints.has_value());
    const auto pkce = new_pkce().value();
    auto listener = bind_loopback();
    EXPECT_TRUE(listener.has_value());
    const std::string redirect = "http://127.0.0.1:" + std::to_string(listener->port()) + "/callback";
    const auto url = authorize_url(*endpoints, standin::kStandinClientId, redirect, pkce, "test machine").value();
    auto browser = std::async(std::launch::async, [&] { return http_->send("GET", url, {}, std::nullopt); });
    const auto callback = wait_for_callback(*listener, pkce.state, 10s, SystemClock{});
    EXPECT_TRUE(browser.get().has_value());
    auto tokens = exchange_code(*http_, *endpoints, standin::kStandinClientId, redirect, pkce,
                                callback.value_or(CallbackParams{}), static_cast<std::uint64_t>(kNow));
    EXPECT_TRUE(tokens.has_value()) << tokens.error().text();
    sign_in(*tokens);
    return *tokens;
  }

  void fail_token_endpoint(standin::TokenFailure failure) {
    auto options = server_.options();
    options.token_failure = failure;
    server_.set_options(options);
  }

  std::shared_ptr<CurlHttpClient> http_ = std::make_shared<CurlHttpClient>(CurlHttpLimits{.timeout = 5s});
  standin::Server server_ = [] { return standin::Server(); }();
  bool started_ = server_.start().has_value();
};

// The first set is exchanged at kNow with an hour left. Advancing 3'540'000 ms leaves exactly
// 60'000 ms, which is inside the refresh window, so the next call refreshes and the refresh token
// rotates.
TEST_F(TokenLifecycleStandinTest, NearExpiryTheSetIsRefreshedWithRotation) {
  ASSERT_TRUE(started_);
  const auto first = sign_in_at_standin();
  EXPECT_EQ(get_access_token(lifecycle_).value(), first.accessToken);  // an hour left: no request

  clock_.advance(std::chrono::milliseconds(3'600'000 - 60'000));
  const auto token = get_access_token(lifecycle_);
  ASSERT_TRUE(token.has_value()) << token.error();
  ASSERT_TRUE(token->has_value());
  EXPECT_NE(**token, first.accessToken);
  EXPECT_TRUE(server_.accepts_access_token(**token));
  const auto second = *session().tokens;
  EXPECT_NE(second.refreshToken, first.refreshToken);
  EXPECT_EQ(second.expiresAt, static_cast<std::uint64_t>(clock_.wall_ms()) + 3'600'000);
  EXPECT_EQ(stored(), second);

  // The service refused the new token: refreshed again at once.
  const auto third = refresh_access_token(lifecycle_, second.accessToken);
  ASSERT_TRUE(third.has_value()) << third.error();
  EXPECT_NE(*third, second.accessToken);
  expect_signed_out_effects(0);
}

// A 500 and an HTML 502 keep the user signed in. A 401 with no error body is still a definitive
// refusal and signs out.
TEST_F(TokenLifecycleStandinTest, A401WithoutErrorSignsOutAndA500KeepsTheUserSignedIn) {
  ASSERT_TRUE(started_);
  const auto tokens = sign_in_at_standin();

  fail_token_endpoint(standin::TokenFailure::ServerError);
  EXPECT_EQ(refresh_access_token(lifecycle_, tokens.accessToken).error(), "token refresh failed (500)");
  EXPECT_EQ(session().tokens, tokens);
  expect_signed_out_effects(0);

  fail_token_endpoint(standin::TokenFailure::HtmlBadGateway);
  EXPECT_EQ(refresh_access_token(lifecycle_, tokens.accessToken).error(), "token refresh failed (502)");
  EXPECT_EQ(session().tokens, tokens);

  fail_token_endpoint(standin::TokenFailure::Unauthorized);
  EXPECT_EQ(refresh_access_token(lifecycle_, tokens.accessToken).error(), "token refresh failed (401)");
  EXPECT_FALSE(session().tokens.has_value());
  EXPECT_EQ(session().signed_out_reason, kSignInRejectedReason);
  EXPECT_FALSE(std::filesystem::exists(file_));
  expect_signed_out_effects(1);
}

// Refreshing outside the lifecycle uses up the stored refresh token. The agent's later refresh
// with it is refused as invalid_grant, which signs out.
TEST_F(TokenLifecycleStandinTest, AReusedRefreshTokenIsInvalidGrant) {
  ASSERT_TRUE(started_);
  const auto tokens = sign_in_at_standin();
  // Rotation used the refresh token up behind the agent's back.
  ASSERT_TRUE(refresh_tokens(*http_, tokens, static_cast<std::uint64_t>(kNow)).has_value());
  EXPECT_EQ(refresh_access_token(lifecycle_, tokens.accessToken).error(), "token refresh failed (invalid_grant)");
  EXPECT_FALSE(session().tokens.has_value());
  expect_signed_out_effects(1);
}

}  // namespace
}  // namespace pendulite
