// Reliability: hours of simulated capture and upload against a stand-in service that fails 30 % of
// span uploads in every way it can (throttling with and without retryAfter, server errors, dropped
// connections, hangs past the time limit, a refusal naming a start), drawn from a fixed seed. Once
// the service is healthy again, everything the agent stored must be there in its latest form.
#include <gtest/gtest.h>

#include <iostream>
#include <random>

#include "store/timestamp.hpp"
#include "support/service_fixture.hpp"
#include "sync/upload_tick.hpp"

namespace pendulite {
namespace {

using namespace std::chrono_literals;
namespace si = standin;

constexpr std::uint64_t kSeed = 20'241'214;
constexpr int kChaosTicks = 480;  // four hours of 30-second upload turns
constexpr int kMaxHealthyTicks = 200;

si::Options chaos_options() {
  si::Options options;
  options.activity_chaos = si::ActivityChaos{0.3, kSeed};
  // Longer than the agent's time limit below, so a hang is a time-out to the agent.
  options.hang = 3s;
  return options;
}

class UploadChaosTest : public ::testing::Test {
protected:
  UploadChaosTest() : fx_(chaos_options(), 1500ms) { fx_.sign_in(); }

  // The capture's open run, written again at every checkpoint with a later end, and now and then
  // closed for a new one (another window, or the user going idle).
  void capture_step(std::mt19937_64& random) {
    const std::uint64_t now = static_cast<std::uint64_t>(fx_.clock_.wall_ms());
    if (!open_ || std::uniform_int_distribution<int>(0, 3)(random) == 0) {
      if (open_) checkpoint(now);
      open_ = Span{"App " + std::to_string(std::uniform_int_distribution<int>(1, 5)(random)),
                   "Document " + std::to_string(++runs_), format_timestamp(now + 1), format_timestamp(now + 2),
                   std::uniform_int_distribution<int>(0, 5)(random) == 0};
    }
    checkpoint(now + 29'000);
  }

  void checkpoint(std::uint64_t end) {
    open_->end = format_timestamp(end);
    ASSERT_TRUE(fx_.state_.span_store->upsert_span(*open_).has_value());
    ++writes_;
  }

  void upload_turn() {
    static constexpr const char* kNames[] = {"store-failed", "transport-failed", "nothing-to-send", "uploaded",
                                             "wait",         "unauthorized"};
    if (auto outcome = upload_tick(context_)) ++outcomes_[kNames[outcome->index()]];
    fx_.clock_.advance(30s);
  }

  std::vector<StoredSpan> stored() { return fx_.state_.span_store->spans_between("0000", "9999").value(); }

  test::ServiceFixture fx_;
  ServiceContext context_ = fx_.context();
  std::optional<Span> open_;
  int runs_ = 0;
  int writes_ = 0;
  std::map<std::string, int> outcomes_;
};

TEST_F(UploadChaosTest, EverythingStoredReachesTheServiceInItsLatestForm) {
  std::mt19937_64 random(kSeed);
  for (int tick = 0; tick < kChaosTicks; ++tick) {
    capture_step(random);
    upload_turn();
  }
  const si::ActivityCounts chaos = fx_.server_.activity_counts();

  auto options = fx_.server_.options();
  options.activity_chaos.failure_rate = 0;
  fx_.server_.set_options(options);
  int healthy_ticks = 0;
  while (healthy_ticks < kMaxHealthyTicks && !fx_.state_.span_store->pending_batch(1).value().empty()) {
    upload_turn();
    ++healthy_ticks;
  }

  EXPECT_TRUE(fx_.state_.span_store->pending_batch(1).value().empty()) << "still pending after the service healed";
  const auto latest = fx_.server_.activity_latest();
  const auto refused = fx_.server_.refused_spans();
  const auto spans = stored();
  int refused_kept = 0;
  for (const StoredSpan& span : spans) {
    SCOPED_TRACE(span.start);
    const bool was_refused = std::any_of(refused.begin(), refused.end(), [&](const si::ActivitySpan& r) {
      return r.start == span.start && r.end == span.end;
    });
    const auto it = latest.find(span.start);
    if (it != latest.end() && it->second.end == span.end) {
      EXPECT_EQ(it->second.app, span.app);
      EXPECT_EQ(it->second.title, span.title);
      EXPECT_EQ(it->second.idle, span.idle);
    } else {
      // Only a span whose latest form the service refused may be missing from it.
      EXPECT_TRUE(was_refused) << "the service holds " << (it == latest.end() ? "nothing" : it->second.end)
                               << " instead of " << span.end;
      ++refused_kept;
    }
  }
  EXPECT_EQ(latest.size() +
                static_cast<std::size_t>(std::count_if(
                    spans.begin(), spans.end(), [&](const auto& s) { return latest.find(s.start) == latest.end(); })),
            spans.size());

  // Versions of one span arrive oldest first: a stale copy never becomes the service's final one.
  std::map<std::string, std::string> last_end;
  for (const auto& version : fx_.server_.activity_versions()) {
    auto& end = last_end[version.start];
    EXPECT_GE(version.end, end) << version.start;
    end = version.end;
  }

  const si::ActivityCounts all = fx_.server_.activity_counts();
  std::ostringstream report;
  report << "chaos run (seed " << kSeed << "): " << runs_ << " runs, " << writes_ << " span writes, " << spans.size()
         << " spans stored; service during chaos: " << chaos.accepted << " accepted, "
         << chaos.throttled_with_retry_after << " 429 with retryAfter, " << chaos.throttled_without_retry_after
         << " 429 without, " << chaos.server_errors << " 5xx, " << chaos.dropped << " dropped, " << chaos.hung
         << " hung, " << chaos.refused_start << " 400 naming a start; healed after " << healthy_ticks << " more turns; "
         << all.spans_accepted << " span versions accepted in all, " << refused_kept
         << " refused spans kept out; agent outcomes:";
  for (const auto& [kind, count] : outcomes_) report << " " << kind << "=" << count;
  std::cout << report.str() << std::endl;
  RecordProperty("chaos", report.str());
  EXPECT_GT(chaos.dropped + chaos.hung + chaos.server_errors + chaos.refused_start, 0u);
}

}  // namespace
}  // namespace pendulite
