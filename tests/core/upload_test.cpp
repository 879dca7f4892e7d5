// One upload attempt at a time against the stand-in service over loopback, with a real span
// database; the attempt's time is given, so back-off is tested without waiting.
#include "upload/upload.hpp"

#include <gtest/gtest.h>

#include "store/timestamp.hpp"
#include "support/service_fixture.hpp"

namespace pendulite {
namespace {

using namespace std::chrono_literals;
using namespace upload_outcome;
namespace si = standin;

constexpr std::uint64_t kT0 = 1'714'557'600'000;  // 2024-05-01T10:00:00Z

// A 5-second, non-idle span. For example, span_at(kT0 - 1000) runs from 09:59:59.000Z to
// 10:00:04.000Z.
Span span_at(std::uint64_t start_ms, std::uint64_t length_ms = 5'000, std::string title = "notes.txt") {
  return Span{"Editor", std::move(title), format_timestamp(start_ms), format_timestamp(start_ms + length_ms), false};
}

class UploadTest : public ::testing::Test {
protected:
  // Signs in before each test. The timeout goes to the service fixture, and UploadTimeoutTest
  // lowers it to 1 s.
  explicit UploadTest(std::chrono::milliseconds timeout = 20s) : fx_({}, timeout) { fx_.sign_in(); }

  // Spans start 10 s apart, beginning one day (86 400 000 ms) before kT0, so each one has its own
  // start.
  void record(int count, std::uint64_t from = kT0 - 86'400'000) {
    for (int i = 0; i < count; ++i) {
      ASSERT_TRUE(store().upsert_span(span_at(from + static_cast<std::uint64_t>(i) * 10'000)).has_value());
    }
  }

  UploadOutcome attempt(std::uint64_t now, std::string_view server_url = {}, std::string_view device = "Test Machine") {
    const std::string url = server_url.empty() ? fx_.server_.url() : std::string(server_url);
    return upload_once(*fx_.state_.http, store(), state_, url, fx_.access_token(), device, now,
                       [this](std::string_view line) { log_.emplace_back(line); });
  }

  std::size_t pending() { return store().pending_batch(1000).value().size(); }
  SpanStore& store() { return *fx_.state_.span_store; }

  test::ServiceFixture fx_;
  UploadState state_;
  std::vector<std::string> log_;
};

// The trailing "//" on the server still yields a single "/api/activity". The body escapes the
// quote, backslash and tab, keeps é as raw UTF-8, and sends the stored timestamps unchanged
// ("07.5Z"), oldest first. After a success the next attempt is 30 000 ms later and the failure
// count is 0.
TEST_F(UploadTest, SendsTheExactRequest) {
  ASSERT_TRUE(store()
                  .upsert_span(Span{"Ed\"it\\or", "tab\there \xC3\xA9", "2024-05-01T09:00:00.000Z",
                                    "2024-05-01T09:00:07.5Z", true})
                  .has_value());
  ASSERT_TRUE(store().upsert_span(span_at(kT0 - 1000)).has_value());

  const auto outcome = attempt(kT0, fx_.server_.url() + "//");
  ASSERT_EQ(outcome, UploadOutcome(Uploaded{2})) << describe(outcome);

  const auto sent = fx_.http_->sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].url, fx_.server_.url() + "/api/activity");
  const HttpHeaders expected_headers{{"accept", "application/json"},
                                     {"authorization", "Bearer " + fx_.access_token()},
                                     {"content-type", "application/json"},
                                     {"x-device-name", "Test Machine"}};
  EXPECT_EQ(sent[0].headers, expected_headers);
  EXPECT_EQ(sent[0].body, R"({"spans":[{"app":"Ed\"it\\or","title":"tab\there é","start":"2024-05-01T09:00:00.000Z",)"
                          R"("end":"2024-05-01T09:00:07.5Z","idle":true},{"app":"Editor","title":"notes.txt",)"
                          R"("start":"2024-05-01T09:59:59.000Z","end":"2024-05-01T10:00:04.000Z","idle":false}]})");
  EXPECT_EQ(fx_.server_.activity_latest().size(), 2u);
  EXPECT_EQ(pending(), 0u);
  EXPECT_EQ(state_, (UploadState{kT0 + 30'000, 0}));
}

// With no device name the x-device-name header is left out, leaving three headers with
// content-type last.
TEST_F(UploadTest, AnEmptyDeviceNameSendsNoDeviceHeader) {
  record(1);
  ASSERT_EQ(attempt(kT0, {}, ""), UploadOutcome(Uploaded{1}));
  const auto headers = fx_.http_->sent().at(0).headers;
  ASSERT_EQ(headers.size(), 3u);
  EXPECT_EQ(headers.back().first, "content-type");
}

// A batch holds at most 200 spans. An attempt 10 s after the first success waits the remaining 20
// 000 ms. An empty queue still moves the next attempt 30 000 ms on, so kT0 + 60 000 gives kT0 + 90
// 000.
TEST_F(UploadTest, SendsTwoHundredOldestFirstThenTheRest) {
  record(250);
  EXPECT_EQ(attempt(kT0), UploadOutcome(Uploaded{200}));
  EXPECT_EQ(attempt(kT0 + 10'000), UploadOutcome(Wait{20'000}));
  EXPECT_EQ(attempt(kT0 + 30'000), UploadOutcome(Uploaded{50}));
  EXPECT_EQ(attempt(kT0 + 60'000), UploadOutcome(NothingToSend{}));
  EXPECT_EQ(state_.next_attempt_ms, kT0 + 90'000);

  const auto versions = fx_.server_.activity_versions();
  ASSERT_EQ(versions.size(), 250u);
  EXPECT_TRUE(std::is_sorted(versions.begin(), versions.begin() + 200,
                             [](const auto& a, const auto& b) { return a.start < b.start; }));
  EXPECT_LT(versions[199].start, versions[200].start);
}

// retryAfter is taken in seconds and capped at 900 000 ms: 120 gives 120 000, and 3600 is capped.
// A missing value, an empty or HTML body, or a non-object falls back to 60 000 silently. A
// usable-looking but invalid value (negative, fractional, exponent, string, beyond 64 bits) also
// falls back but writes one log line. The 64-bit maximum saturates to the cap.
TEST_F(UploadTest, ThrottlingFollowsRetryAfterOnlyWhenItIsANonNegativeInteger) {
  struct Case {
    std::string body;
    std::uint64_t wait_ms;
    bool reported;  // a retryAfter the service sent but the agent cannot use
  };
  const Case cases[] = {
      {R"({"retryAfter":120})", 120'000, false},
      {R"({"retryAfter":3600})", 900'000, false},
      {R"({"retryAfter":0})", 0, false},
      {"", 60'000, false},
      {R"({"retryAfter":-5})", 60'000, true},
      {R"({"retryAfter":1.5})", 60'000, true},
      {R"({"retryAfter":120.0})", 60'000, true},
      {R"({"retryAfter":1e2})", 60'000, true},
      {R"({"retryAfter":"120"})", 60'000, true},
      {R"({"retryAfter":18446744073709551615})", 900'000, false},
      {R"({"retryAfter":99999999999999999999999})", 60'000, true},
      {R"([{"retryAfter":120}])", 60'000, false},
      {"<html>Too Many Requests</html>", 60'000, false},
      // Reporting an unusable value writes it, once per level: a deep one is no answer at all.
      {R"({"retryAfter":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}", 60'000, false},
  };
  record(3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 60));
    // Fresh state for each case, so the failure count after one 429 is always 1.
    state_ = UploadState{};
    log_.clear();
    fx_.server_.script("/api/activity", {si::ScriptedAnswer{si::AnswerKind::Status, 429, c.body}});
    EXPECT_EQ(attempt(kT0), UploadOutcome(Wait{c.wait_ms}));
    EXPECT_EQ(state_.failures, 1u);
    EXPECT_EQ(log_.size(), c.reported ? 1u : 0u);
    EXPECT_EQ(pending(), 3u);
  }
}

// With no retryAfter the wait doubles per failure from 60 000: 60, 120, 240 and 480 seconds, then
// 960 s capped to 900 000 ms. After the loop, now is kT0 + 1 800 000.
TEST_F(UploadTest, ServerErrorsBackOffUpToFifteenMinutesAndASuccessResetsTheCount) {
  record(2);
  std::uint64_t now = kT0;
  for (const std::uint64_t expected : {60'000, 120'000, 240'000, 480'000, 900'000}) {
    fx_.server_.script("/api/activity", {si::ScriptedAnswer{si::AnswerKind::Status, 503, "busy"}});
    EXPECT_EQ(attempt(now), UploadOutcome(Wait{expected}));
    // Nothing goes out before the wait is over.
    EXPECT_EQ(attempt(now + expected - 1), UploadOutcome(Wait{1}));
    now += expected;
  }
  EXPECT_EQ(state_.failures, 5u);
  EXPECT_EQ(attempt(now), UploadOutcome(Uploaded{2}));
  EXPECT_EQ(state_.failures, 0u);

  // Adds a span at kT0 itself, apart from the ones a day earlier, so the queue is not empty again.
  record(1, kT0);
  fx_.server_.script("/api/activity", {si::ScriptedAnswer{si::AnswerKind::Status, 500, "{}"}});
  // The success reset the count, so this first new failure waits 60 000 ms again instead of
  // continuing the doubling.
  EXPECT_EQ(attempt(now + 30'000), UploadOutcome(Wait{60'000}));
  EXPECT_EQ(fx_.server_.activity_counts().server_errors, 6u);
}

TEST_F(UploadTest, ARefusalNamingAStartTakesOnlyThatSpanOutOfTheQueue) {
  record(3);
  const std::string refused = store().pending_batch(1).value().at(0).start;
  fx_.server_.script("/api/activity", {si::ScriptedAnswer{si::AnswerKind::RefuseStart}});
  EXPECT_EQ(attempt(kT0), UploadOutcome(Wait{60'000}));
  const auto left = store().pending_batch(10).value();
  ASSERT_EQ(left.size(), 2u);
  EXPECT_NE(left[0].start, refused);

  // Other statuses below 500 back off too, whether or not they name a start.
  for (const int status : {202, 302, 404, 422}) {
    SCOPED_TRACE(status);
    state_ = UploadState{};
    fx_.server_.script("/api/activity",
                       {si::ScriptedAnswer{si::AnswerKind::Status, status, R"({"start":"1999-01-01T00:00:00.000Z"})"}});
    EXPECT_EQ(attempt(kT0), UploadOutcome(Wait{60'000}));
    EXPECT_EQ(pending(), 2u);
  }
  EXPECT_EQ(log_.size(), 4u);  // each named a start that is not waiting
}

// 401 and 403 back off like a first failure (kT0 + 60 000, count 1). The span stays queued and the
// sign-in is kept.
TEST_F(UploadTest, UnauthorisedBacksOffAndLeavesTheTokenAlone) {
  record(1);
  for (const int status : {401, 403}) {
    SCOPED_TRACE(status);
    state_ = UploadState{};
    fx_.server_.script("/api/activity", {si::ScriptedAnswer{si::AnswerKind::Status, status, "{}"}});
    EXPECT_EQ(attempt(kT0), UploadOutcome(Unauthorized{}));
    EXPECT_EQ(state_, (UploadState{kT0 + 60'000, 1}));
  }
  EXPECT_EQ(pending(), 1u);
  EXPECT_TRUE(fx_.signed_in());
}

// A dropped connection leaves the state as it was (next attempt 0, no failures), so the next run
// 30 s later sends at once.
TEST_F(UploadTest, NoAnswerIsRetriedAtTheNextRunWithoutBackOff) {
  record(1);
  fx_.server_.script("/api/activity", {si::ScriptedAnswer{si::AnswerKind::Drop}});
  const auto outcome = attempt(kT0);
  ASSERT_TRUE(std::holds_alternative<TransportFailed>(outcome)) << describe(outcome);
  EXPECT_EQ(state_, UploadState{});
  EXPECT_EQ(pending(), 1u);
  EXPECT_EQ(attempt(kT0 + 30'000), UploadOutcome(Uploaded{1}));
}

// The success at kT0 set the next attempt to kT0 + 30 000. A clock one hour earlier therefore
// waits 3 600 000 + 30 000 ms rather than sending.
TEST_F(UploadTest, AClockSetBackAnHourWaitsForTheRemainingTime) {
  record(1);
  ASSERT_EQ(attempt(kT0), UploadOutcome(Uploaded{1}));
  EXPECT_EQ(attempt(kT0 - 3'600'000), UploadOutcome(Wait{3'630'000}));
}

// The failure count stays at its maximum instead of wrapping to 0, and the next attempt saturates
// at kMax, which leaves a wait of 10 ms. At kMax the attempt is due, and adding 30 000 stays at
// kMax.
TEST_F(UploadTest, TimeArithmeticSaturatesInsteadOfWrapping) {
  record(1);
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  state_ = UploadState{0, std::numeric_limits<std::uint32_t>::max()};
  fx_.server_.script("/api/activity", {si::ScriptedAnswer{si::AnswerKind::Status, 500, ""}});
  EXPECT_EQ(attempt(kMax - 10), UploadOutcome(Wait{10}));
  EXPECT_EQ(state_, (UploadState{kMax, std::numeric_limits<std::uint32_t>::max()}));
  EXPECT_EQ(attempt(kMax), UploadOutcome(Uploaded{1}));
  EXPECT_EQ(state_.next_attempt_ms, kMax);
}

// An empty queue makes no request and keeps the failure count of 3 while still setting the next
// attempt 30 000 ms later.
TEST_F(UploadTest, AnEmptyQueueWaitsWithoutForgettingFailures) {
  state_.failures = 3;
  EXPECT_EQ(attempt(kT0), UploadOutcome(NothingToSend{}));
  EXPECT_EQ(state_, (UploadState{kT0 + 30'000, 3}));
  EXPECT_TRUE(fx_.http_->sent().empty());
}

TEST_F(UploadTest, ASpanExtendedWhileItsBatchWasInFlightGoesAgain) {
  record(2);
  const Span first = store().pending_batch(1).value().at(0).span();
  // The stand-in calls back while it answers the batch, that is while the request is in flight.
  fx_.server_.on_activity([&](const auto&) {
    Span longer = first;
    longer.end = format_timestamp(*parse_timestamp_ms(first.end) + 30'000);
    (void)store().upsert_span(longer);
  });
  EXPECT_EQ(attempt(kT0), UploadOutcome(Uploaded{2}));
  // Cleared so the second upload does not extend the span once more.
  fx_.server_.on_activity({});
  ASSERT_EQ(pending(), 1u);
  EXPECT_EQ(attempt(kT0 + 30'000), UploadOutcome(Uploaded{1}));
  EXPECT_EQ(fx_.server_.activity_latest().at(first.start).end,
            format_timestamp(*parse_timestamp_ms(first.end) + 30'000));
}

class UploadTimeoutTest : public UploadTest {
protected:
  UploadTimeoutTest() : UploadTest(1s) {}
};

TEST_F(UploadTimeoutTest, AHangPastTheTimeLimitIsATransportFailure) {
  auto options = fx_.server_.options();
  options.hang = 10s;
  fx_.server_.set_options(options);
  record(1);
  fx_.server_.script("/api/activity", {si::ScriptedAnswer{si::AnswerKind::Hang}});
  const auto outcome = attempt(kT0);
  ASSERT_TRUE(std::holds_alternative<TransportFailed>(outcome)) << describe(outcome);
  EXPECT_EQ(state_, UploadState{});
  EXPECT_EQ(pending(), 1u);
}

}  // namespace
}  // namespace pendulite
