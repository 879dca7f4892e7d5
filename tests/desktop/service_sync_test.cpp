// The authorised service client, the mirrored timer, idle return and the no-timer nudge against the
// stand-in service over loopback, with spans in a real database and a stepped clock.
#include <condition_variable>
#include <thread>

#include <gtest/gtest.h>

#include "capture/span_writer.hpp"
#include "store/coalescer.hpp"
#include "store/timestamp.hpp"
#include "support/process.hpp"
#include "support/service_fixture.hpp"
#include "sync/idle_return.hpp"
#include "sync/presence.hpp"
#include "sync/service_api.hpp"
#include "sync/service_sync.hpp"
#include "sync/timer.hpp"
#include "sync/upload_tick.hpp"

namespace pendulite {
namespace {

using namespace std::chrono_literals;
namespace si = standin;

// Builds a one-off scripted reply with the given status and body; the body defaults to an empty
// JSON object.
si::ScriptedAnswer answer(int status, std::string body = "{}") {
  return si::ScriptedAnswer{si::AnswerKind::Status, status, std::move(body)};
}

// A scripted redirect: the status, a location header and a small JSON body.
si::ScriptedAnswer redirect(int status, const std::string& location) {
  return si::ScriptedAnswer{si::AnswerKind::Status, status, R"({"moved":true})", {{"location", location}}};
}

// Reads the mirrored entry under its lock and returns it by value, so the lock is released before
// the caller compares.
std::optional<RunningEntry> running(AppState& state) { return **state.running_entry.lock(); }

// Generous, since CI machines are slow and loaded; a passing test never waits for it.
bool test_wait(const std::function<bool()>& condition) { return test::wait_until(condition, 60s); }

class ServiceTest : public ::testing::Test {
protected:
  // Signing in here makes every request carry a bearer token unless a test clears the tokens.
  ServiceTest() { fx_.sign_in(); }

  std::vector<std::pair<std::string, std::string>> events() { return fx_.window_.events; }
  void set_timer(std::optional<std::string> project = std::nullopt) {
    fx_.server_.set_running_timer(si::TimerEntryRecord{"e42", "2024-05-01T08:00:00.000Z", std::nullopt, project});
  }

  test::ServiceFixture fx_;
  // Taken from fx_, which is declared first and so already built.
  ServiceContext context_ = fx_.context();
};

// ---- api_request ---------------------------------------------------------------------------------

TEST_F(ServiceTest, RequestsCarryTheirHeadersInOrder) {
  // A bodiless GET, a POST with a body, then a GET after the device name is cleared, so each
  // header variant is seen once.
  ASSERT_TRUE(api_request(context_, "GET", "/api/timer").has_value());
  ASSERT_TRUE(api_request(context_, "POST", "/api/timer/start", std::string("{}")).has_value());
  {
    auto session = fx_.state_.session->lock();
    (*session)->device_name.clear();
  }
  ASSERT_TRUE(api_request(context_, "GET", "/api/projects").has_value());

  // The requests recorded by the fixture's client, in send order; headers are compared as ordered
  // lists, so their order is checked too.
  const auto sent = fx_.http_->sent();
  ASSERT_EQ(sent.size(), 3u);
  const std::string bearer = "Bearer " + fx_.access_token();
  EXPECT_EQ(sent[0].url, fx_.server_.url() + "/api/timer");
  EXPECT_EQ(
      sent[0].headers,
      (HttpHeaders{{"accept", "application/json"}, {"authorization", bearer}, {"x-device-name", "Test Machine"}}));
  EXPECT_EQ(sent[1].headers, (HttpHeaders{{"accept", "application/json"},
                                          {"authorization", bearer},
                                          {"x-device-name", "Test Machine"},
                                          {"content-type", "application/json"}}));
  // With an empty device name the x-device-name header is left out, not sent blank.
  EXPECT_EQ(sent[2].headers, (HttpHeaders{{"accept", "application/json"}, {"authorization", bearer}}));
  // Every request that reached the server under /api/ got 200, so the token was accepted each
  // time.
  for (const auto& request : fx_.requests_to("/api/")) EXPECT_EQ(request.status, 200) << request.path;
}

TEST_F(ServiceTest, SignedOutSendsNothing) {
  (*fx_.state_.session->lock())->tokens.reset();
  // Cleared tokens make the call fail with "not signed in" before anything is sent.
  const auto result = api_request(context_, "GET", "/api/timer");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "not signed in");
  EXPECT_TRUE(fx_.http_->sent().empty());
}

TEST_F(ServiceTest, ARefusedTokenIsRenewedOnceAndTheRequestRepeated) {
  const std::string first = fx_.access_token();
  // The server now refuses the current token, so the first GET is refused and triggers a renewal.
  fx_.server_.revoke_access_token(first);
  const auto result = api_request(context_, "GET", "/api/timer");
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->status, 200);
  EXPECT_NE(fx_.access_token(), first);
  // Two timer GETs (refused, then repeated) and exactly one token request: one renewal per refused
  // call.
  EXPECT_EQ(fx_.requests_to("/api/timer").size(), 2u);
  EXPECT_EQ(fx_.requests_to("/oauth/token").size(), 1u);
}

TEST_F(ServiceTest, AFailedRenewalEndsTheCallWithItsText) {
  fx_.server_.revoke_access_token(fx_.access_token());
  auto options = fx_.server_.options();
  // The renewal itself now fails with a server error, and the error text carries its 500 status.
  options.token_failure = si::TokenFailure::ServerError;
  fx_.server_.set_options(options);
  const auto result = api_request(context_, "GET", "/api/timer");
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().find("500"), std::string::npos) << result.error();
  // Only the first GET is sent: the call stops at the failed renewal without a retry, and the
  // session keeps its tokens.
  EXPECT_EQ(fx_.requests_to("/api/timer").size(), 1u);
  EXPECT_TRUE(fx_.signed_in());

  // The timer copy is cleared, and no "auth-changed" while the token set is still there.
  (*fx_.state_.running_entry.lock())->emplace(RunningEntry{"old", "x", std::nullopt});
  // The same failure in refresh_timer clears the stale mirrored entry and emits only timer-changed
  // with null.
  refresh_timer(context_);
  EXPECT_FALSE(running(fx_.state_));
  EXPECT_EQ(events(), (std::vector<std::pair<std::string, std::string>>{{"timer-changed", "null"}}));
}

TEST_F(ServiceTest, RefusedTwiceSignsOutAndTheTimerRefreshSaysSo) {
  (*fx_.state_.running_entry.lock())->emplace(RunningEntry{"old", "x", std::nullopt});
  // A second 401 after the renewal means the new token was refused too, and the user is signed
  // out.
  fx_.server_.script("/api/timer", {answer(401), answer(401)});
  refresh_timer(context_);
  EXPECT_FALSE(fx_.signed_in());
  EXPECT_FALSE(running(fx_.state_));
  const auto seen = events();
  ASSERT_FALSE(seen.empty());
  // The sign-out is announced last, after the timer change, and the tray is redrawn at least once.
  EXPECT_EQ(seen.back(), (std::pair<std::string, std::string>{"auth-changed", "false"}));
  EXPECT_GE(fx_.tray_refreshes_.load(), 1);
}

TEST_F(ServiceTest, ForbiddenIsReturnedAtOnce) {
  // A 403 is returned as a response: no renewal and no repeat.
  fx_.server_.script("/api/timer", {answer(403, "no")});
  const auto result = api_request(context_, "GET", "/api/timer");
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->status, 403);
  EXPECT_EQ(fx_.requests_to("/oauth/token").size(), 0u);
  EXPECT_EQ(fx_.requests_to("/api/timer").size(), 1u);
}

// ---- the mirrored timer --------------------------------------------------------------------------

TEST_F(ServiceTest, AnEntryWithoutProjectIsMirroredWithoutAskingForProjects) {
  // An entry without a project id leaves project_name empty, and the projects list is never
  // requested.
  set_timer();
  refresh_timer(context_);
  EXPECT_EQ(running(fx_.state_), (RunningEntry{"e42", "2024-05-01T08:00:00.000Z", std::nullopt}));
  EXPECT_TRUE(fx_.requests_to("/api/projects").empty());
  // One change of the mirrored entry gives exactly one tray refresh.
  EXPECT_EQ(fx_.tray_refreshes_.load(), 1);
}

TEST_F(ServiceTest, ProjectNamesAreFetchedOnceAndRetriedAfterAFailure) {
  set_timer("p-review");
  // The first projects request fails with 500: the entry is still mirrored, but without a name.
  fx_.server_.script("/api/projects", {answer(500)});
  refresh_timer(context_);
  EXPECT_EQ(running(fx_.state_), (RunningEntry{"e42", "2024-05-01T08:00:00.000Z", std::nullopt}));
  // The second refresh asks again and finds the name. The third reuses it, so there are two
  // project requests in all.
  refresh_timer(context_);
  EXPECT_EQ(running(fx_.state_)->project_name, "Review");
  refresh_timer(context_);
  EXPECT_EQ(running(fx_.state_)->project_name, "Review");
  EXPECT_EQ(fx_.requests_to("/api/projects").size(), 2u);
}

TEST_F(ServiceTest, AnswersThatDoNotDecodeClearTheCopyAndSayWhy) {
  // A body nested 200,000 levels deep, expected to count as one more answer that does not decode.
  const std::string huge(200'000, '[');
  // Bodies that lack a field, have a wrong type or are not objects, plus one that is not JSON at
  // all.
  const char* bodies[] = {
      "not json",
      R"({"entry":{"id":"e1"}})",
      R"({"entry":{"id":7,"startedAt":"2024-05-01T08:00:00Z"}})",
      R"({"entry":"e1"})",
      R"({"entry":{"id":"e1","startedAt":"2024-05-01T08:00:00Z","projectId":5}})",
      R"([])",
      huge.c_str(),
  };
  // Each body is a different fault, so each logs one line and clears the entry put in just before
  // it.
  for (const char* body : bodies) {
    SCOPED_TRACE(std::string(body).substr(0, 60));
    (*fx_.state_.running_entry.lock())->emplace(RunningEntry{"old", "x", std::nullopt});
    const auto logged = fx_.log().size();
    fx_.server_.script("/api/timer", {answer(200, body)});
    refresh_timer(context_);
    EXPECT_FALSE(running(fx_.state_));
    EXPECT_EQ(fx_.log().size(), logged + 1);
  }
  // Absent or null entry: simply no timer.
  for (const char* body : {"{}", R"({"entry":null,"other":1})"}) {
    // An empty object or a null entry is a valid answer meaning no timer.
    fx_.server_.script("/api/timer", {answer(200, body)});
    refresh_timer(context_);
    EXPECT_FALSE(running(fx_.state_));
  }
}

TEST_F(ServiceTest, ATimerStartingInTheFutureIsKeptAndReported) {
  // A start time far ahead of the clock is still mirrored as given.
  fx_.server_.set_running_timer(si::TimerEntryRecord{"e9", "2099-01-01T00:00:00Z", std::nullopt, std::nullopt});
  refresh_timer(context_);
  refresh_timer(context_);
  EXPECT_EQ(running(fx_.state_)->startedAt, "2099-01-01T00:00:00Z");
  // Two refreshes of the same future entry log one line, which contains "future".
  ASSERT_EQ(fx_.log().size(), 1u);
  EXPECT_NE(fx_.log()[0].find("future"), std::string::npos);
}

TEST_F(ServiceTest, TimerActionsReportTheServiceAnswerAndAlwaysRefresh) {
  // The start succeeds, and the refresh after it mirrors the new entry.
  ASSERT_TRUE(start_timer(context_).has_value());
  ASSERT_TRUE(running(fx_.state_).has_value());
  const auto again = start_timer(context_);
  ASSERT_FALSE(again.has_value());
  // A second start gets 409. The error text is the status, a space and the raw body.
  EXPECT_EQ(again.error(), R"(409 {"error":"a timer is already running"})");

  fx_.server_.script("/api/timer/start", {answer(422, "B")});
  EXPECT_EQ(start_timer(context_).error(), "422 B");
  // The start request sends an empty JSON object as its body.
  EXPECT_EQ(fx_.requests_to("/api/timer/start").back().body, "{}");

  ASSERT_TRUE(post_timer_action(context_, kTimerStopPath).has_value());
  EXPECT_FALSE(running(fx_.state_).has_value());
  ASSERT_TRUE(post_timer_action(context_, kTimerContinuePath).has_value());
  EXPECT_TRUE(running(fx_.state_).has_value());
  // requests_to matches by prefix, so subtracting the /api/timer/ paths leaves the plain GETs: one
  // refresh after each of the five actions, failed ones included.
  EXPECT_EQ(fx_.requests_to("/api/timer").size() - fx_.requests_to("/api/timer/").size(), 5u);
}

TEST_F(ServiceTest, BeforeStartUpTheFacadeIsNotReady) {
  // A handle with no state: each facade call returns "app not ready" or does nothing, and no
  // request is sent.
  AppHandle empty;
  ServiceSync sync(empty, fx_.window_, fx_.clock_);
  EXPECT_EQ(sync.start_timer().error(), "app not ready");
  EXPECT_EQ(sync.post_timer_action(kTimerStopPath).error(), "app not ready");
  sync.refresh_timer();
  sync.upload_tick();
  sync.evaluate_presence();
  // With no state there is no mirrored entry to report.
  EXPECT_FALSE(sync.timer_running());
  EXPECT_TRUE(fx_.http_->sent().empty());
}

// ---- redirects ------------------------------------------------------------------------------------

// A second stand-in on another loopback port: another origin, whose every request is a leak.
class RedirectTest : public ServiceTest {
protected:
  // If the second server cannot start, the constructor throws, and the test fails instead of
  // running without it.
  RedirectTest() {
    if (auto started = elsewhere_.start(); !started) throw std::runtime_error(started.error());
  }
  // An absolute URL on the other origin, used as a redirect location.
  [[nodiscard]] std::string elsewhere(const std::string& path) const { return elsewhere_.url() + path; }

  si::Server elsewhere_;
};

TEST_F(RedirectTest, ARedirectedTimerRequestIsRefusedAndSaidOnce) {
  set_timer();
  // A POST answered with 302 would go on as a GET of the timer, whose 200 would pass for a start.
  fx_.server_.script("/api/timer/start", {redirect(302, "/api/timer")});
  // The POST is sent once, and the call fails with text starting with kRedirectRefusedText.
  const auto started = start_timer(context_);
  ASSERT_FALSE(started.has_value());
  EXPECT_TRUE(started.error().starts_with(kRedirectRefusedText)) << started.error();
  EXPECT_EQ(fx_.requests_to("/api/timer/start").size(), 1u);

  // The timer's GET sent to another origin twice: the bearer token stays home, one line is said.
  const std::size_t logged = fx_.log().size();
  // The same cross-origin redirect twice: nothing reaches the other server, and the refusal is
  // logged once, naming the method and path.
  for (int pass = 0; pass < 2; ++pass) {
    fx_.server_.script("/api/timer", {redirect(307, elsewhere("/api/timer"))});
    refresh_timer(context_);
    EXPECT_FALSE(running(fx_.state_).has_value());
  }
  EXPECT_TRUE(elsewhere_.requests().empty());
  ASSERT_EQ(fx_.log().size(), logged + 1);
  EXPECT_NE(fx_.log().back().find("GET /api/timer: " + std::string(kRedirectRefusedText)), std::string::npos)
      << fx_.log().back();

  // The split, moved within the origin as a GET: refused, not reported as done.
  fx_.server_.script("/api/entries/e42/split", {redirect(303, "/api/timer")});
  // A split with a chosen point, answered by a 303 to the timer path.
  const auto split = resolve_idle_return(context_, {"split", "e42", "a", "b", "2024-05-01T09:15:00Z"});
  ASSERT_FALSE(split.has_value());
  EXPECT_TRUE(split.error().starts_with(kRedirectRefusedText)) << split.error();
  // No split is recorded on the server: the refused redirect is an error, not a success.
  EXPECT_TRUE(fx_.server_.splits().empty());
}

// Only 307 and 308 keep the method and body, and only within the origin may they count as
// delivered. In the other cases 301, 302 and 303 point at the timer path, where a GET would
// succeed.
TEST(RedirectedUpload, IsDeliveredOnlyWhenTheSamePostReachesTheSameOrigin) {
  struct Case {
    int status;
    bool same_origin;
    bool delivered;
  };
  constexpr std::array kCases{Case{301, true, false},  Case{302, true, false},  Case{303, true, false},
                              Case{307, true, true},   Case{308, true, true},   Case{301, false, false},
                              Case{302, false, false}, Case{303, false, false}, Case{307, false, false},
                              Case{308, false, false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.status) + (c.same_origin ? " same origin" : " other origin"));
    // A fresh fixture per case, so logs, queues and recorded requests do not carry over.
    test::ServiceFixture fx;
    fx.sign_in();
    si::Server elsewhere;
    ASSERT_TRUE(elsewhere.start().has_value());
    const ServiceContext context = fx.context();
    ASSERT_TRUE(fx.state_.span_store->upsert_span(
        Span{"Editor", "secret plans.txt", "2024-05-01T08:00:00.000Z", "2024-05-01T08:00:30.000Z", false}));
    // Within the origin, a GET of the timer would answer 200; the same POST again is accepted.
    const std::string same_origin_target = c.status >= 307 ? "/api/activity" : "/api/timer";
    // Other-origin targets use the upload path on the second server.
    const std::string target = c.same_origin ? same_origin_target : elsewhere.url() + "/api/activity";

    // Two passes: a refused redirect is tried again on the next tick and must not log again, while
    // a delivered batch leaves nothing for a second pass.
    for (int pass = 0; pass < 2; ++pass) {
      if (c.delivered && pass > 0) break;
      fx.server_.script("/api/activity", {redirect(c.status, target)});
      (*fx.state_.upload_state.lock())->next_attempt_ms = 0;
      // next_attempt_ms was reset to zero just above, so the tick uploads now instead of waiting
      // out its backoff.
      const auto outcome = upload_tick(context);
      ASSERT_TRUE(outcome.has_value());
      if (c.delivered) {
        EXPECT_EQ(*outcome, UploadOutcome{upload_outcome::Uploaded{1}}) << describe(*outcome);
      } else {
        const auto* failed = std::get_if<upload_outcome::TransportFailed>(&*outcome);
        ASSERT_NE(failed, nullptr) << describe(*outcome);
        EXPECT_TRUE(failed->text.starts_with(kRedirectRefusedText)) << failed->text;
      }
    }

    // Neither pass may reach the other server.
    EXPECT_TRUE(elsewhere.requests().empty()) << "the titles reached another origin";
    // The span leaves the pending queue exactly when it was delivered.
    EXPECT_EQ(fx.state_.span_store->pending_batch(10).value().empty(), c.delivered);
    const auto seen = fx.server_.requests();
    const auto posts = std::count_if(
        seen.begin(), seen.end(), [](const si::Request& r) { return r.method == "POST" && r.path == "/api/activity"; });
    EXPECT_EQ(static_cast<std::size_t>(posts), seen.size()) << "only the POST itself, never a GET in its place";
    if (c.delivered) {
      // A delivered case's single pass holds two POSTs: the redirected one and its repeat at the
      // target.
      EXPECT_EQ(posts, 2);
      EXPECT_EQ(fx.server_.activity_latest().size(), 1u);
      EXPECT_TRUE(fx.log().empty());
    } else {
      EXPECT_EQ(posts, 2);  // one per pass
      EXPECT_TRUE(fx.server_.activity_latest().empty());
      ASSERT_EQ(fx.log().size(), 1u) << "said once, not on every attempt";
      EXPECT_TRUE(fx.log()[0].starts_with("spans not uploaded, they stay queued: ")) << fx.log()[0];
    }
  }
}

// ---- lines said once -----------------------------------------------------------------------------

TEST_F(ServiceTest, AnUnreadableAnswerIsSaidOnceUntilItChanges) {
  // Scripts one timer answer and refreshes, so each call logs at most one line.
  const auto refresh_with = [&](const std::string& body) {
    fx_.server_.script("/api/timer", {answer(200, body)});
    refresh_timer(context_);
  };
  refresh_with(R"({"entry":{"id":"e1"}})");
  refresh_with(R"({"entry":{"id":"e1"}})");
  // The same fault twice is logged once.
  EXPECT_EQ(fx_.log().size(), 1u);
  refresh_with(R"({"entry":"e1"})");  // another fault, another line
  EXPECT_EQ(fx_.log().size(), 2u);
  refresh_with(R"({"entry":null})");  // readable again
  refresh_with(R"({"entry":"e1"})");
  // The readable answer in between cleared the remembered fault, so the earlier fault was logged
  // again: three lines in all.
  EXPECT_EQ(fx_.log().size(), 3u);

  // The upload's throttling with an unusable retryAfter, on every attempt.
  const std::size_t logged = fx_.log().size();
  ASSERT_TRUE(fx_.state_.span_store->upsert_span(
      Span{"Editor", "notes", "2024-05-01T08:00:00.000Z", "2024-05-01T08:00:30.000Z", false}));
  for (int pass = 0; pass < 3; ++pass) {
    // A 429 whose retryAfter, 1.5, cannot be used. The same answer on three ticks gives one log
    // line.
    fx_.server_.script("/api/activity", {answer(429, R"({"retryAfter":1.5})")});
    (*fx_.state_.upload_state.lock())->next_attempt_ms = 0;
    ASSERT_TRUE(upload_tick(context_).has_value());
  }
  EXPECT_EQ(fx_.log().size(), logged + 1);
  // Once a batch went through, the same fault is said again.
  (*fx_.state_.upload_state.lock())->next_attempt_ms = 0;
  // With nothing scripted, the tick uploads the queued span, and the success resets the remembered
  // upload fault.
  ASSERT_TRUE(std::holds_alternative<upload_outcome::Uploaded>(*upload_tick(context_)));
  ASSERT_TRUE(fx_.state_.span_store->upsert_span(
      Span{"Editor", "notes", "2024-05-01T08:01:00.000Z", "2024-05-01T08:01:30.000Z", false}));
  fx_.server_.script("/api/activity", {answer(429, R"({"retryAfter":1.5})")});
  (*fx_.state_.upload_state.lock())->next_attempt_ms = 0;
  ASSERT_TRUE(upload_tick(context_).has_value());
  // The same 429 after a success is logged again.
  EXPECT_EQ(fx_.log().size(), logged + 2);
}

// ---- the window hears of the timer -----------------------------------------------------------------

std::vector<std::string> payloads_of(const std::vector<std::pair<std::string, std::string>>& events,
                                     const std::string& name) {
  // Collects, in order, the payloads of the events with the given name.
  std::vector<std::string> found;
  for (const auto& [event, payload] : events) {
    if (event == name) found.push_back(payload);
  }
  return found;
}

TEST_F(ServiceTest, EveryTimerActionTellsTheWindowAndARefreshOnlyAChange) {
  fx_.server_.set_running_timer(
      si::TimerEntryRecord{"e42", "2024-05-01T08:00:00.000Z", std::nullopt, std::string("p-review")});
  refresh_timer(context_);
  refresh_timer(context_);  // the same entry: nothing to say
  const std::string running_payload = R"({"id":"e42","startedAt":"2024-05-01T08:00:00.000Z","projectName":"Review"})";
  // Two refreshes of the same entry give one timer-changed, with the project name filled in.
  EXPECT_EQ(payloads_of(events(), "timer-changed"), (std::vector<std::string>{running_payload}));

  ASSERT_TRUE(post_timer_action(context_, kTimerStopPath).has_value());
  EXPECT_EQ(payloads_of(events(), "timer-changed").back(), "null");
  // A refused action changes nothing, and the window is told all the same (once).
  const auto before = payloads_of(events(), "timer-changed").size();
  // A second stop fails because nothing is running, yet the window still gets one timer-changed
  // with null.
  ASSERT_FALSE(post_timer_action(context_, kTimerStopPath).has_value());
  EXPECT_EQ(payloads_of(events(), "timer-changed").size(), before + 1);
  EXPECT_EQ(payloads_of(events(), "timer-changed").back(), "null");

  ASSERT_TRUE(start_timer(context_).has_value());
  const auto started = payloads_of(events(), "timer-changed");
  // The start adds one more event. Its id comes from the server, so only the ends of the payload
  // are checked.
  EXPECT_EQ(started.size(), before + 2);
  EXPECT_TRUE(started.back().starts_with(R"({"id":")")) << started.back();
  EXPECT_TRUE(started.back().ends_with(R"(","projectName":null})")) << started.back();

  // The service stopped it elsewhere: the next refresh finds the change.
  fx_.server_.set_running_timer(std::nullopt);
  refresh_timer(context_);
  EXPECT_EQ(payloads_of(events(), "timer-changed").back(), "null");
  // The refresh that finds the entry gone announces it: three events since the count was taken.
  EXPECT_EQ(payloads_of(events(), "timer-changed").size(), before + 3);
}

TEST_F(ServiceTest, TheRefreshCommandAnswersWithTheEntryOrWhyItCannot) {
  // The aliasing constructor with an empty owner gives a shared_ptr to the fixture's state that
  // owns nothing, so the handle never deletes it.
  std::shared_ptr<AppState> shared(std::shared_ptr<AppState>{}, &fx_.state_);
  AppHandle handle;
  handle.set_state(shared);
  ServiceSync sync(handle, fx_.window_, fx_.clock_);
  // With nothing running, the command answers with the text null.
  EXPECT_EQ(sync.refresh_timer_payload(), "null");
  set_timer();
  EXPECT_EQ(sync.refresh_timer_payload(), R"({"id":"e42","startedAt":"2024-05-01T08:00:00.000Z","projectName":null})");
  // Finding the new entry also told the window, once.
  EXPECT_EQ(payloads_of(events(), "timer-changed").size(), 1u);

  fx_.server_.script("/api/timer", {answer(503, "down")});
  // A failed answer gives its status and body as the error, and clears the mirror with a null
  // event.
  EXPECT_EQ(sync.refresh_timer_payload().error(), "503 down");
  EXPECT_FALSE(running(fx_.state_));
  EXPECT_EQ(payloads_of(events(), "timer-changed").back(), "null");
  (*fx_.state_.session->lock())->tokens.reset();
  // Signed out, the command fails before any request.
  EXPECT_EQ(sync.refresh_timer_payload().error(), "not signed in");
}

// Lets every request through, but holds back the answers to "GET /api/timer" of one thread until released.
class HeldAnswers final : public HttpClient {
public:
  // Wraps another client, which gets every call first.
  explicit HeldAnswers(std::shared_ptr<HttpClient> inner) : inner_(std::move(inner)) {}
  // Sends through the wrapped client. Then, only on held_thread and only for URLs ending in
  // /api/timer, it marks the answer as arrived and blocks until release() before returning it.
  std::expected<HttpResponse, std::string> exchange(std::string_view method, std::string_view url,
                                                    const HttpHeaders& headers, const std::optional<std::string>& body,
                                                    Redirects redirects) override {
    auto answer = inner_->send(method, url, headers, body, redirects);
    // A default std::thread::id stands for no thread, so nothing is held until a thread stores its
    // own id.
    if (std::this_thread::get_id() == held_thread && url.ends_with("/api/timer")) {
      std::unique_lock<std::mutex> hold(mutex_);
      answered_ = true;
      changed_.notify_all();
      // released_ is never reset, so any later held call passes straight through.
      changed_.wait(hold, [this] { return released_; });
    }
    return answer;
  }
  // Blocks the caller until the held thread has its answer in hand.
  void wait_answered() {
    std::unique_lock<std::mutex> hold(mutex_);
    changed_.wait(hold, [this] { return answered_; });
  }
  void release() {
    std::lock_guard<std::mutex> hold(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  std::atomic<std::thread::id> held_thread;

private:
  std::shared_ptr<HttpClient> inner_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool answered_ = false;
  bool released_ = false;
};

TEST_F(ServiceTest, AnOlderAnswerDoesNotUndoTheTimerActionThatFollowedIt) {
  set_timer();
  refresh_timer(context_);
  auto held = std::make_shared<HeldAnswers>(fx_.state_.http);
  // Every request from here on goes through the wrapper; threads other than the held one pass
  // through unhindered.
  fx_.state_.http = held;
  // The periodic refresh reads the running entry; its answer is slow to arrive.
  std::thread periodic([&] {
    held->held_thread = std::this_thread::get_id();
    // This refresh fetches the still-running entry, then blocks while holding that answer.
    refresh_timer(context_);
  });
  // The stop must come after the refresh has its answer but before it applies it.
  held->wait_answered();
  // Meanwhile the user stops the timer from the tray.
  ASSERT_TRUE(post_timer_action(context_, kTimerStopPath).has_value());
  EXPECT_FALSE(running(fx_.state_));
  held->release();
  periodic.join();
  // Once released, the refresh goes on with its older answer; the stopped state must still stand.
  EXPECT_FALSE(running(fx_.state_)) << "the stopped entry came back from an answer older than the stop";
  EXPECT_EQ(payloads_of(events(), "timer-changed").back(), "null");
}

// ---- resolving an idle return --------------------------------------------------------------------

TEST_F(ServiceTest, ResolutionsThatCannotBeMadeSendNothing) {
  // A split without a point and an unknown kind both fail before any request is sent.
  const IdleReturnChoice split{"split", "e42", "a", "b", std::nullopt};
  EXPECT_EQ(resolve_idle_return(context_, split).error(), "split needs a chosen point");
  const IdleReturnChoice pause{"pause", "e42", "a", "b", std::nullopt};
  EXPECT_EQ(resolve_idle_return(context_, pause).error(), "unknown idle resolution pause");
  EXPECT_TRUE(fx_.http_->sent().empty());
}

TEST_F(ServiceTest, KeepingOnlyRefreshes) {
  // keep changes nothing on the server; its only request is the timer refresh.
  ASSERT_TRUE(resolve_idle_return(context_, {"keep", "e42", "a", "b", std::nullopt}).has_value());
  ASSERT_EQ(fx_.requests_to("/api/").size(), 1u);
  EXPECT_EQ(fx_.requests_to("/api/")[0].path, "/api/timer");
}

TEST_F(ServiceTest, DiscardingStopsAtTheAwayStartThenContinues) {
  set_timer();
  const std::string away = "2024-05-01T09:10:00.000Z";
  // discard stops the entry at the away start, then continues the same entry, so the away time is
  // left out.
  ASSERT_TRUE(resolve_idle_return(context_, {"discard", "e42", away, "2024-05-01T09:40:00.000Z", std::nullopt}));
  const auto stop = fx_.requests_to("/api/timer/stop");
  const auto cont = fx_.requests_to("/api/timer/continue");
  ASSERT_EQ(stop.size(), 1u);
  ASSERT_EQ(cont.size(), 1u);
  EXPECT_EQ(stop[0].body, R"({"stoppedAt":"2024-05-01T09:10:00.000Z"})");
  EXPECT_EQ(cont[0].body, R"({"entryId":"e42"})");
  // The server's entry ends at the away start, and after continue a timer is running again.
  EXPECT_EQ(fx_.server_.timer_entries().at(0).stoppedAt, away);
  EXPECT_TRUE(running(fx_.state_).has_value());
}

TEST_F(ServiceTest, AFailedStopEndsTheDiscard) {
  // When the stop fails, the discard ends with its error, never sends continue and does not
  // refresh the tray.
  fx_.server_.script("/api/timer/stop", {answer(409, "B")});
  EXPECT_EQ(resolve_idle_return(context_, {"discard", "e42", "a", "b", std::nullopt}).error(), "409 B");
  EXPECT_TRUE(fx_.requests_to("/api/timer/continue").empty());
  EXPECT_EQ(fx_.tray_refreshes_.load(), 0);
}

TEST_F(ServiceTest, SplittingPutsTheIdentifierInTheirPathAsOneSegment) {
  set_timer();
  // The split is posted under the entry id, with the chosen point as at.
  ASSERT_TRUE(resolve_idle_return(context_, {"split", "e42", "a", "b", "2024-05-01T09:15:00Z"}));
  ASSERT_EQ(fx_.server_.splits().size(), 1u);
  EXPECT_EQ(fx_.server_.splits()[0], (std::pair<std::string, std::string>{"e42", R"({"at":"2024-05-01T09:15:00Z"})"}));

  // An identifier can never reach another path of the service.
  const auto result = resolve_idle_return(context_, {"split", "../../timer/stop?x=1#", "a", "b", "t"});
  ASSERT_FALSE(result.has_value());
  // Dots, slashes, the question mark, equals sign and hash are all percent-encoded, so the id
  // stays one path segment. The request fails and the running timer is untouched.
  EXPECT_EQ(fx_.http_->sent().back().url,
            fx_.server_.url() + "/api/entries/%2E%2E%2F%2E%2E%2Ftimer%2Fstop%3Fx%3D1%23/split");
  EXPECT_TRUE(fx_.server_.running_timer().has_value());
}

// ---- presence: the no-timer nudge and the idle-return prompt -------------------------------------

constexpr std::int64_t kDay = 1'714'521'600'000;  // 2024-05-01T00:00:00Z

// Milliseconds for a time of the test day counted from kDay: at(9, 25, 30) adds
// ((9×60+25)×60+30)×1000 = 33,930,000. Hours of 24 or more run into the next day.
std::int64_t at(int hours, int minutes, int seconds = 0) {
  return kDay + ((hours * 60LL + minutes) * 60 + seconds) * 1000;
}

class PresenceTest : public ServiceTest {
protected:
  // Stores one span whose times are given in milliseconds, formatted as timestamps.
  void span(std::int64_t from, std::int64_t to, bool idle = false) {
    const Span s{"Editor", "notes", format_timestamp(static_cast<std::uint64_t>(from)),
                 format_timestamp(static_cast<std::uint64_t>(to)), idle};
    ASSERT_TRUE(fx_.state_.span_store->upsert_span(s).has_value());
  }
  void evaluate_at(std::int64_t when) {
    // Moves the fixture clock forward by the difference to when, then runs one presence check at
    // that time.
    fx_.clock_.advance(std::chrono::milliseconds(when - fx_.clock_.wall_ms()));
    evaluate_presence(context_);
  }
  // Sets the body the server returns for the presence settings.
  void settings(std::string body) {
    auto options = fx_.server_.options();
    options.settings_body = std::move(body);
    fx_.server_.set_options(options);
  }
  std::vector<std::pair<std::string, std::string>> events_named(const std::string& name) {
    std::vector<std::pair<std::string, std::string>> found;
    for (auto& event : events()) {
      if (event.first == name) found.push_back(event);
    }
    return found;
  }
  // Makes the server report a running entry and mirrors it, so presence sees a timer.
  void mirror_timer() {
    set_timer();
    refresh_timer(context_);
  }
};

// Active minutes add the durations of the unbroken active run ending near now, floored to whole
// minutes. For example, 9:00–9:10 and 9:11–9:25 give 10 + 14 = 24 at 9:25:30, since gaps are not
// counted. A gap over two minutes or an idle span cuts the run, and a run that ended three minutes
// before now gives 0.
TEST(ActiveMinutes, CountsTheUnbrokenRunThatEndsNow) {
  struct Piece {
    int from_m, from_s, to_m, to_s;
    bool idle;
  };
  struct Case {
    const char* name;
    std::vector<Piece> pieces;
    int now_m, now_s;
    std::uint64_t minutes;
  };
  const Case cases[] = {
      {"two pieces with a one-minute gap", {{0, 0, 10, 0, false}, {11, 0, 25, 0, false}}, 25, 30, 24},
      {"ended three minutes ago", {{0, 0, 10, 0, false}, {11, 0, 25, 0, false}}, 28, 0, 0},
      {"a gap of 2:01 cuts the run", {{0, 0, 10, 0, false}, {12, 1, 25, 0, false}}, 25, 0, 12},
      {"a gap of exactly 2:00 does not", {{0, 0, 10, 0, false}, {12, 0, 25, 0, false}}, 25, 0, 23},
      {"the latest span is idle", {{0, 0, 10, 0, false}, {10, 0, 25, 0, true}}, 25, 0, 0},
      {"an idle span in between", {{0, 0, 10, 0, false}, {10, 0, 11, 0, true}, {11, 0, 25, 0, false}}, 25, 0, 14},
      {"a span ending after now", {{0, 0, 30, 0, false}}, 25, 0, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<StoredSpan> spans;
    for (const Piece& p : c.pieces) {
      spans.push_back(StoredSpan{0, "A", "t", format_timestamp(at(9, p.from_m, p.from_s)),
                                 format_timestamp(at(9, p.to_m, p.to_s)), p.idle, false});
    }
    std::reverse(spans.begin(), spans.end());  // the order given does not matter
    EXPECT_EQ(active_minutes(spans, format_timestamp(at(9, c.now_m, c.now_s))), c.minutes);
  }
  // No spans and an unreadable now give 0.
  EXPECT_EQ(active_minutes({}, "not a time"), 0u);
}

TEST_F(PresenceTest, NudgesOnceWhenWorkingWithoutATimer) {
  span(at(9, 0), at(9, 10));
  span(at(9, 11), at(9, 25));
  evaluate_at(at(9, 25, 30));
  EXPECT_EQ(events_named("no-timer-nudge"),
            (std::vector<std::pair<std::string, std::string>>{{"no-timer-nudge", R"({"activeMinutes":24})"}}));
  // The same 24 minutes nudge with the default delay, and the window is brought forward by
  // unminimize, show and focus, in that order.
  EXPECT_EQ(fx_.window_.window_calls, (std::vector<std::string>{"unminimize", "show", "focus"}));
  evaluate_at(at(9, 26));
  // Still in the same episode: no second nudge.
  EXPECT_EQ(events_named("no-timer-nudge").size(), 1u);

  // Three minutes without activity ends the episode; the next one nudges again.
  evaluate_at(at(9, 28, 1));
  // At 9:28:01 the last span ended 3:01 earlier, so the episode is over and nudged is cleared.
  EXPECT_FALSE(**fx_.state_.nudged.lock());
  span(at(9, 28, 30), at(9, 50));
  evaluate_at(at(9, 50));
  // The new run, 9:28:30–9:50, is 21 minutes, enough for a second nudge.
  EXPECT_EQ(events_named("no-timer-nudge").size(), 2u);
}

TEST_F(PresenceTest, ATimerBetweenTwoNudgesEndsTheEpisode) {
  span(at(9, 0), at(9, 30));
  evaluate_at(at(9, 30));
  mirror_timer();
  // A running timer ends the episode, so once the timer goes, a new run nudges again.
  evaluate_at(at(9, 30, 30));
  EXPECT_FALSE(**fx_.state_.nudged.lock());
  fx_.server_.set_running_timer(std::nullopt);
  refresh_timer(context_);
  span(at(9, 30), at(9, 31));
  evaluate_at(at(9, 31));
  EXPECT_EQ(events_named("no-timer-nudge").size(), 2u);
}

TEST_F(PresenceTest, NoNudgeWhilePausedOrWithADelayBelowOne) {
  span(at(9, 0), at(9, 30));
  **fx_.state_.nudged.lock() = true;
  (*fx_.state_.session->lock())->settings.capturePaused = true;
  // Paused capture clears nudged and gives no nudge, even after 30 active minutes.
  evaluate_at(at(9, 30));
  EXPECT_FALSE(**fx_.state_.nudged.lock());
  (*fx_.state_.session->lock())->settings.capturePaused = false;
  for (const char* delay : {"0", "-5"}) {
    // A delay of 0 or below turns the nudge off.
    settings(std::string(R"({"settings":{"nudgeAfterMinutes":)") + delay + "}}");
    evaluate_at(fx_.clock_.wall_ms() + 1000);
  }
  EXPECT_TRUE(events_named("no-timer-nudge").empty());
}

TEST_F(PresenceTest, UnusableSettingsFallBackToTheDefaults) {
  struct Case {
    std::optional<si::ScriptedAnswer> scripted;
    std::string body;
  };
  // Each case must give the defaults: a failed request, missing fields, a fractional or string
  // number, a value beyond any 64-bit integer, settings that are not an object, or a body that is
  // not JSON.
  const Case cases[] = {
      {answer(500), ""},
      {std::nullopt, R"({"settings":{}})"},
      {std::nullopt, R"({"settings":{"nudgeAfterMinutes":15.5,"idleThresholdMinutes":"3"}})"},
      {std::nullopt, R"({"settings":{"nudgeAfterMinutes":"15"}})"},
      {std::nullopt, R"({"settings":{"nudgeAfterMinutes":99999999999999999999}})"},
      {std::nullopt, R"({"settings":[1]})"},
      {std::nullopt, "<html>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    if (c.scripted) fx_.server_.script("/api/settings", {*c.scripted});
    // The 500 case also sets a valid body, so the fallback must come from the failed status, not
    // from the body.
    settings(c.body.empty() ? R"({"settings":{"nudgeAfterMinutes":1}})" : c.body);
    EXPECT_EQ(fetch_presence_settings(context_), PresenceSettings{});
  }
  settings(R"({"settings":{"nudgeAfterMinutes":15,"idleThresholdMinutes":-3,"other":true}})");
  // Integer values are kept as given, even a negative one, and unknown keys are ignored.
  EXPECT_EQ(fetch_presence_settings(context_), (PresenceSettings{-3, 15}));
}

TEST_F(PresenceTest, PromptsOnceAnAbsenceReachesTheThreshold) {
  mirror_timer();
  span(at(9, 0), at(9, 20));
  span(at(9, 20), at(9, 40), true);  // idle spans do not end the absence
  // Active work ended at 9:20 and the idle spans after it do not count, so at 9:29:59 the absence
  // is still short of the threshold.
  evaluate_at(at(9, 29, 59));
  EXPECT_TRUE(events_named("idle-return-prompt").empty());
  // At 9:30:29 the threshold is passed: one prompt, away from the last active end until now.
  evaluate_at(at(9, 30, 29));
  ASSERT_EQ(events_named("idle-return-prompt"),
            (std::vector<std::pair<std::string, std::string>>{
                {"idle-return-prompt",
                 R"({"entryId":"e42","awayStart":"2024-05-01T09:20:00.000Z","awayEnd":"2024-05-01T09:30:29.000Z"})"}}));
  // The prompt brings the window forward with the same three calls as the nudge.
  EXPECT_EQ(fx_.window_.window_calls.size(), 3u);

  // Still away: no further prompt.
  evaluate_at(at(9, 31));
  evaluate_at(at(9, 45));
  EXPECT_EQ(events_named("idle-return-prompt").size(), 1u);

  // Back at work, then away again: a second prompt.
  span(at(9, 46), at(9, 50));
  evaluate_at(at(9, 50, 30));
  // New active work clears the remembered away start, so the next absence can prompt again.
  EXPECT_FALSE(**fx_.state_.last_prompted_away_start.lock());
  evaluate_at(at(10, 0, 30));
  ASSERT_EQ(events_named("idle-return-prompt").size(), 2u);
  EXPECT_NE(events_named("idle-return-prompt")[1].second.find(R"("awayStart":"2024-05-01T09:50:00.000Z")"),
            std::string::npos);
}

TEST_F(PresenceTest, AnAbsenceAcrossMidnightIsFound) {
  mirror_timer();
  span(at(23, 40), at(23, 55));
  // at(24, 6) is 00:06 on the next day, and the eleven-minute absence is found across the day
  // boundary.
  evaluate_at(at(24, 6));
  const auto prompts = events_named("idle-return-prompt");
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_EQ(prompts[0].second,
            R"({"entryId":"e42","awayStart":"2024-05-01T23:55:00.000Z","awayEnd":"2024-05-02T00:06:00.000Z"})");
}

TEST_F(PresenceTest, NoPromptForOnlyIdleSpansOrWhilePaused) {
  mirror_timer();
  span(at(9, 0), at(9, 5), true);
  // With only idle spans there is no last active end, so there is no prompt even after 35 minutes.
  evaluate_at(at(9, 40));
  EXPECT_TRUE(events_named("idle-return-prompt").empty());

  span(at(9, 41), at(9, 42));
  **fx_.state_.last_prompted_away_start.lock() = "earlier";
  (*fx_.state_.session->lock())->settings.capturePaused = true;
  // While paused, no prompt is shown and the remembered away start is left as it was.
  evaluate_at(at(10, 30));
  EXPECT_TRUE(events_named("idle-return-prompt").empty());
  EXPECT_EQ(**fx_.state_.last_prompted_away_start.lock(), "earlier");

  // No timer: the key goes.
  (*fx_.state_.session->lock())->settings.capturePaused = false;
  fx_.server_.set_running_timer(std::nullopt);
  refresh_timer(context_);
  evaluate_at(at(10, 31));
  // With no running timer, the remembered away start is cleared.
  EXPECT_FALSE(**fx_.state_.last_prompted_away_start.lock());
}

TEST_F(PresenceTest, SignedOutNothingIsAskedOrShown) {
  span(at(9, 0), at(9, 30));
  (*fx_.state_.session->lock())->tokens.reset();
  evaluate_at(at(9, 30));
  // Signed out, presence neither fetches settings nor emits any event.
  EXPECT_TRUE(fx_.http_->sent().empty());
  EXPECT_TRUE(events().empty());
}

// A store that has stopped taking writes (a full disk): reads work, every write fails.
class FullDiskStore final : public SpanStore {
public:
  explicit FullDiskStore(std::shared_ptr<SpanStore> real) : real_(std::move(real)) {}
  // Every write fails with a database error. Reads go to the real store, so stored spans stay
  // visible.
  StoreResult<StoredSpan> upsert_span(const Span&) override {
    return std::unexpected(StoreError::database("database or disk is full"));
  }
  StoreResult<std::vector<StoredSpan>> pending_batch(std::int64_t limit) override {
    return real_->pending_batch(limit);
  }
  StoreResult<void> mark_uploaded(const std::vector<StoredSpan>& batch) override { return real_->mark_uploaded(batch); }
  StoreResult<std::vector<StoredSpan>> spans_between(const std::string& from, const std::string& to) override {
    return real_->spans_between(from, to);
  }
  StoreResult<RollupCounts> roll_up_and_prune(const std::string& now) override { return real_->roll_up_and_prune(now); }
  StoreResult<std::vector<DailyTotal>> daily_between(const std::string& from, const std::string& to) override {
    return real_->daily_between(from, to);
  }
  StoreResult<std::optional<std::string>> read_upload_cursor() override { return real_->read_upload_cursor(); }

private:
  std::shared_ptr<SpanStore> real_;
};

TEST_F(PresenceTest, WorkWaitingForAFullDiskIsNoAbsence) {
  span(at(9, 0), at(9, 5));
  // From 9:05 the disk is full: the capture's spans wait in the writer's queue.
  auto full = std::make_shared<FullDiskStore>(fx_.state_.span_store);
  // A writer over the failing store; its log sink discards messages.
  fx_.state_.span_writer = std::make_shared<SpanWriter>(
      full, "the test store", [](std::string_view) {}, std::chrono::hours(1));
  for (int minute = 5; minute < 20; ++minute) {
    fx_.state_.span_writer->enqueue(
        Span{"Editor", "notes", format_timestamp(at(9, minute)), format_timestamp(at(9, minute + 1)), false});
  }
  // Waits until the writer has tried to store and failed, so the spans are known to sit only in
  // its queue.
  ASSERT_TRUE(test_wait([&] { return fx_.state_.span_writer->error().has_value(); }));

  mirror_timer();
  evaluate_at(at(9, 20, 10));
  EXPECT_TRUE(events_named("idle-return-prompt").empty()) << "the user worked until 9:20";

  // With no timer, the same 20 minutes of work are due a nudge.
  fx_.server_.set_running_timer(std::nullopt);
  refresh_timer(context_);
  evaluate_at(at(9, 20, 30));
  // 9:00–9:05 stored plus 9:05–9:20 queued make 20 active minutes: queued spans count as presence.
  EXPECT_EQ(events_named("no-timer-nudge"),
            (std::vector<std::pair<std::string, std::string>>{{"no-timer-nudge", R"({"activeMinutes":20})"}}));
}

TEST_F(PresenceTest, TheOpenRunCountsUpToNow) {
  // A capture state whose coalescer holds an open active run from 9:00, with nothing stored.
  fx_.state_.capture = std::make_shared<CaptureState>();
  {
    auto coalescer = fx_.state_.capture->coalescer.lock();
    (void)(*coalescer)->observe(Observation{"Editor", "notes", false}, format_timestamp(at(9, 0)));
  }
  // Nothing is stored yet: the run is written at the next checkpoint only.
  mirror_timer();
  evaluate_at(at(9, 25));
  EXPECT_TRUE(events_named("idle-return-prompt").empty());
  fx_.server_.set_running_timer(std::nullopt);
  refresh_timer(context_);
  evaluate_at(at(9, 25, 30));
  // The open run counts up to 9:25:30, which is 25 whole minutes.
  EXPECT_EQ(events_named("no-timer-nudge"),
            (std::vector<std::pair<std::string, std::string>>{{"no-timer-nudge", R"({"activeMinutes":25})"}}));

  // An idle run is no presence: the absence since the last active span shows.
  (void)(*fx_.state_.capture->coalescer.lock())
      ->observe(Observation{"Editor", "notes", true}, format_timestamp(at(9, 26)));
  // Stores the closed active run 9:00–9:26, while the open run is now idle.
  span(at(9, 0), at(9, 26));
  mirror_timer();
  evaluate_at(at(9, 36, 30));
  // At 9:36:30 the absence since 9:26 is ten and a half minutes, enough for a prompt.
  EXPECT_EQ(events_named("idle-return-prompt").size(), 1u);
}

// At the end of a long day the check reads the run that ends now and the last active span, not every span
// of the twelve hours, and decides as it would on all of them.
TEST_F(PresenceTest, ALongDayIsDecidedOnWhatMattersAsOnEverySpan) {
  // 08:00 to 09:40 in 20-second spans, one of them ending far later than the rest; a gap of three
  // minutes; 09:43 to 09:59:40 again, an idle one in it; the last one open in the capture, and idle.
  std::vector<std::int64_t> starts;
  // 300 starts from 08:00 and 50 from 09:43, each 20 seconds apart. The span starting at 08:05
  // ends at 10:20, and the one at 09:50 is idle.
  for (std::int64_t t = at(8, 0); t < at(9, 40); t += 20'000) starts.push_back(t);
  for (std::int64_t t = at(9, 43); t < at(9, 59, 40); t += 20'000) starts.push_back(t);
  for (std::int64_t t : starts) {
    const bool idle = t == at(9, 50);
    span(t, t == at(8, 5) ? at(10, 20) : t + 20'000, idle);
  }
  // The open run starts with the last stored span, at 09:59:20, and is idle, so it replaces that
  // span in the full list.
  fx_.state_.capture = std::make_shared<CaptureState>();
  (void)(*fx_.state_.capture->coalescer.lock())
      ->observe(Observation{"Editor", "notes", true}, format_timestamp(static_cast<std::uint64_t>(starts.back())));

  for (const std::int64_t now : {at(9, 59, 50), at(10, 3), at(10, 30), at(10, 45), at(22, 0)}) {
    SCOPED_TRACE(format_timestamp(static_cast<std::uint64_t>(now)));
    const std::string now_text = format_timestamp(static_cast<std::uint64_t>(now));
    // Looks back twelve hours: 43,200,000 ms.
    const std::string since = format_timestamp(static_cast<std::uint64_t>(now - 43'200'000));
    const auto read = presence_spans(fx_.state_, since, now_text).value();
    // Every span, as the check read them before: stored ones replaced by the open run of the same start.
    std::map<std::string, StoredSpan> every;
    auto stored_spans = fx_.state_.span_store->spans_between(since, now_text).value();
    for (StoredSpan& stored : stored_spans) {
      every.insert_or_assign(stored.start, std::move(stored));
    }
    // The coalescer's checkpoint at now is the open run, and it replaces a stored span with the
    // same start.
    if (auto open = (*fx_.state_.capture->coalescer.lock())->checkpoint(now_text); open && open->start >= since) {
      every.insert_or_assign(open->start, StoredSpan{0, open->app, open->title, open->start, open->end, open->idle});
    }
    std::vector<StoredSpan> all;
    for (auto& [start, one] : every) all.push_back(one);
    // The narrow read stays under 60 spans, while the full list holds hundreds.
    EXPECT_LT(read.size(), 60U) << "of " << all.size();
    EXPECT_EQ(active_minutes(read, now_text), active_minutes(all, now_text));
    for (std::int64_t threshold : {1, 10, 100}) {
      // The away period must match on both lists for thresholds of 1, 10 and 100 minutes.
      EXPECT_EQ(find_away_period(read, now_text, threshold), find_away_period(all, now_text, threshold)) << threshold;
    }
  }
}

TEST(FindAwayPeriod, EdgeCases) {
  const auto s = [](const char* start, const char* end, bool idle) {
    return StoredSpan{0, "A", "t", start, end, idle, false};
  };
  const std::vector<StoredSpan> spans{s("2024-05-01T09:00:00Z", "2024-05-01T09:10:00.000Z", false)};
  // Thresholds of 0 and below give no period.
  EXPECT_FALSE(find_away_period(spans, "2024-05-01T09:30:00.000Z", 0));
  EXPECT_FALSE(find_away_period(spans, "2024-05-01T09:30:00.000Z", -1));
  EXPECT_FALSE(find_away_period({}, "2024-05-01T09:30:00.000Z", 10));
  // An unreadable now or span end gives no period, not an error.
  EXPECT_FALSE(find_away_period(spans, "garbage", 10));
  EXPECT_FALSE(find_away_period({s("a", "garbage", false)}, "2024-05-01T09:30:00.000Z", 10));
  // An end after now counts as no absence.
  EXPECT_FALSE(find_away_period(spans, "2024-05-01T09:05:00.000Z", 1));
  // 9:10 to 9:20 is exactly ten minutes, so a threshold of 10 is met and the period ends at now.
  EXPECT_EQ(find_away_period(spans, "2024-05-01T09:20:00.000Z", 10),
            (AwayPeriod{"2024-05-01T09:10:00.000Z", "2024-05-01T09:20:00.000Z"}));
}

}  // namespace
}  // namespace pendulite
