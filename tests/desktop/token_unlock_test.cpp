/*
 * Checks how an agent whose keyring is locked at start-up waits for the unlock and then loads its
 * stored sign-in. LockedAgent saves tokens with a separate key cache, locks the fake credential
 * store, and opens a session that reports the lock. It then registers load_tokens_when_unlocked
 * with a callback that records each settled result. Each test drives report_change on the fake
 * store, which returns true while the watcher still waits and false once it has finished.
 */
#include "token_unlock.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/base64.hpp"
#include "fake/fake_credential_store.hpp"
#include "session_open.hpp"
#include "support/sandbox.hpp"
#include "token_lifecycle.hpp"
#include "token_store/file_token_store.hpp"

namespace pendulite {
namespace {

// Only the access token and client id vary; the refresh token, expiry in milliseconds, token
// endpoint and server stay fixed, so two sets differ only where a test asks.
OAuthTokens tokens_for(std::string client_id, std::string access = "access-1") {
  return {
      std::move(access),     "refresh-1", 1'700'000'000'000ULL, std::move(client_id), "https://c.example/oauth/token",
      "https://pendulite.io"};
}

// An agent started while the keyring holding its stored sign-in was locked.
struct LockedAgent {
  explicit LockedAgent(const OAuthTokens& stored) { start_locked(stored); }

  // Saving through a throwaway key cache leaves the agent's own cache_ empty, so the key must come
  // from the credential store after the unlock. The file is read before locking so later checks
  // can prove it stayed byte for byte the same.
  void start_locked(const OAuthTokens& stored) {
    {
      TokenKeyCache earlier_run;
      ASSERT_TRUE(FileTokenStore(sandbox_ / "tokens", credentials_, earlier_run).save_tokens(stored).has_value());
    }
    file_before_ = test::read_file(sandbox_ / "tokens");
    credentials_.set_locked(true);
    auto session = open_session(sandbox_ / "settings.json", *store_, "host");
    ASSERT_TRUE(session.has_value()) << session.error();
    ASSERT_EQ(session->tokens_locked, kTokensLockedText);
    state_->session = std::make_shared<Guarded<Session>>(std::move(*session));
    state_->token_store = store_;
    // The callback appends true or false each time the load settles; comparing the whole vector
    // catches a second call or a missing one.
    load_tokens_when_unlocked(state_, credentials_, [this](bool signed_in) { settled_.push_back(signed_in); });
    ASSERT_TRUE(credentials_.unlock_requested());
  }

  Session session() { return **state_->session->lock(); }

  test::Sandbox sandbox_;
  FakeCredentialStore credentials_;
  TokenKeyCache cache_;
  // Members are built in declaration order, so sandbox_, credentials_ and cache_ must stay above
  // this line for the store to receive constructed objects.
  std::shared_ptr<FileTokenStore> store_ = std::make_shared<FileTokenStore>(sandbox_ / "tokens", credentials_, cache_);
  std::shared_ptr<AppState> state_ = std::make_shared<AppState>();
  std::string file_before_;
  std::vector<bool> settled_;
};

TEST(TokenUnlock, NothingIsTouchedWhileLockedAndTheSetLoadsOnceUnlocked) {
  const OAuthTokens stored = tokens_for(kDefaultServerClientId);
  LockedAgent agent(stored);
  auto& credentials = agent.credentials_;
  const auto session = [&agent] { return agent.session(); };
  // Drops the calls recorded during set-up, so the scan below sees only what happens while the
  // keyring stays locked.
  credentials.forget_calls();

  // Changes that leave the keyring locked, and a sign-out meanwhile, change nothing.
  EXPECT_TRUE(credentials.report_change());
  const SystemClock clock;
  const TokenLifecycle lifecycle{*agent.state_->session, *agent.store_, clock, {}, {}, {}};
  EXPECT_EQ(sign_out(lifecycle).error(), kTokensLockedText);
  EXPECT_TRUE(credentials.report_change());
  for (const auto& call : credentials.calls()) EXPECT_FALSE(call.starts_with("write") || call.starts_with("remove"));
  EXPECT_EQ(test::read_file(agent.sandbox_ / "tokens"), agent.file_before_);
  EXPECT_FALSE(session().tokens.has_value());
  EXPECT_TRUE(agent.settled_.empty());

  credentials.set_locked(false);
  EXPECT_FALSE(credentials.report_change());  // done: no more watching
  EXPECT_EQ(session().tokens, stored);
  EXPECT_FALSE(session().tokens_locked.has_value());
  EXPECT_EQ(agent.settled_, std::vector<bool>{true});
  EXPECT_EQ(test::read_file(agent.sandbox_ / "tokens"), agent.file_before_);
}

TEST(TokenUnlock, WhatTheUnlockedStoreHolds) {
  struct Case {
    std::string name;
    OAuthTokens stored;
    std::function<void(FakeCredentialStore&)> meanwhile;
    std::optional<std::string> reason;
    bool file_kept;
  };
  // In both cases the load settles with false and the session keeps no tokens. A key that does not
  // match leaves the file in place, while a client mismatch removes it.
  const std::vector<Case> cases{
      // Start-up stops on such a file; a running agent stays signed out and says why.
      {"another key", tokens_for(kDefaultServerClientId),
       [](FakeCredentialStore& c) { c.set(kTokenKeyEntry, base64_encode(Bytes(32, 7))); }, "stored tokens are not JSON",
       true},
      {"issued to another client", tokens_for("someone-else"), [](FakeCredentialStore&) {}, kSignInRejectedReason,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LockedAgent agent(c.stored);
    // Applies the case's change while the store is still locked, before the unlock triggers the
    // load.
    c.meanwhile(agent.credentials_);
    agent.credentials_.set_locked(false);
    EXPECT_FALSE(agent.credentials_.report_change());
    const Session session = agent.session();
    EXPECT_FALSE(session.tokens.has_value());
    EXPECT_FALSE(session.tokens_locked.has_value());
    EXPECT_EQ(session.signed_out_reason, c.reason);
    EXPECT_EQ(agent.settled_, std::vector<bool>{false});
    EXPECT_EQ(std::filesystem::exists(agent.sandbox_ / "tokens"), c.file_kept);
  }
}

TEST(TokenUnlock, ASignInMadeOnceUnlockedWins) {
  LockedAgent agent(tokens_for(kDefaultServerClientId));
  agent.credentials_.set_locked(false);
  const OAuthTokens fresh = tokens_for(kDefaultServerClientId, "access-new");
  {
    auto held = agent.state_->session->lock();
    // Stores a sign-in made after the unlock but before the watcher runs; the inner block releases
    // the session lock before report_change lets the loader act.
    ASSERT_TRUE(store_tokens(**held, *agent.store_, fresh).has_value());
  }
  EXPECT_FALSE(agent.credentials_.report_change());
  EXPECT_EQ(agent.session().tokens, fresh);
  // The loader finds a sign-in already present, keeps it over the file's older set and never calls
  // back.
  EXPECT_TRUE(agent.settled_.empty());
}

}  // namespace
}  // namespace pendulite
