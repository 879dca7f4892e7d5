#include "tick_loop.hpp"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "store/timestamp.hpp"
#include "support/agent.hpp"

namespace pendulite {
namespace {

using Steps = std::vector<std::string>;

// Every step records its name; "granted" stands for the accessibility status the 5-second step sets.
TickWork recording(Steps& steps) {
  return TickWork{
      .upload = [&] { steps.emplace_back("upload"); },
      .capture_checkpoint = [&](AppState&) { steps.emplace_back("checkpoint"); },
      .request_capture_sample = [&](AppState&) { steps.emplace_back("sample"); },
      .refresh_tray = [&] { steps.emplace_back("tray"); },
      .refresh_timer = [&] { steps.emplace_back("timer"); },
      .idle_and_nudge = [&] { steps.emplace_back("idle"); },
      .publish_status = {},
      .release_memory = [&] { steps.emplace_back("release"); },
  };
}

class TickLoopTest : public ::testing::Test {
protected:
  test::Agent agent_;
  AppState& state_ = *agent_.state;
};

TEST_F(TickLoopTest, EachTickRunsItsSteps) {
  const Steps thirty{"upload", "checkpoint", "sample", "timer", "idle", "release"};
  struct Case {
    std::uint64_t n;
    Steps steps;
  };
  const Case cases[] = {
      {1, {"tray"}},
      {5, {"sample", "tray"}},
      {29, {"tray"}},
      {30, thirty},
      {60, thirty},
      // Past the 32-bit range the count goes on: 2^32 is neither a multiple of 5 nor of 30, 2^32 + 14 is both.
      {(1ULL << 32), {"tray"}},
      {(1ULL << 32) + 4, {"sample", "tray"}},
      {(1ULL << 32) + 14, thirty},
      // Where the count stops growing: a multiple of 5, not of 2.
      {UINT64_MAX, {"sample", "tray"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    Steps steps;
    run_tick(agent_.handle(), agent_.clock, recording(steps), c.n);
    EXPECT_EQ(steps, c.steps);
  }
}

TEST_F(TickLoopTest, EveryTickEndsByTellingTheWindowWhatChanged) {
  for (std::uint64_t n : {1ULL, 5ULL, 30ULL}) {
    SCOPED_TRACE(n);
    Steps steps;
    TickWork work = recording(steps);
    work.publish_status = [&] { steps.emplace_back("status"); };
    run_tick(agent_.handle(), agent_.clock, work, n);
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.back(), "status");
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "status"), 1);
  }
}

TEST_F(TickLoopTest, WithoutStateOnlyTheStateFreeStepsRun) {
  AppHandle empty;
  const Steps state_free{"upload", "timer", "idle", "release"};
  for (std::uint64_t n : {5ULL, 30ULL}) {
    SCOPED_TRACE(n);
    Steps steps;
    run_tick(empty, agent_.clock, recording(steps), n);
    EXPECT_EQ(steps, n == 30 ? state_free : Steps{"tray"});
  }
}

TEST_F(TickLoopTest, WithoutATimerStepTheThirtiethTickStillRefreshesTheTray) {
  Steps steps;
  TickWork work = recording(steps);
  work.refresh_timer = nullptr;
  run_tick(agent_.handle(), agent_.clock, work, 30);
  EXPECT_EQ(steps, (Steps{"upload", "checkpoint", "sample", "tray", "idle", "release"}));
}

TEST_F(TickLoopTest, TheFifthTickGrantsAccessibilityAndSkipsAPoisonedLock) {
  set_accessibility(state_, AccessibilityStatus::NotRequested);
  run_tick(agent_.handle(), agent_.clock, {}, 5);
  EXPECT_EQ(*state_.accessibility.lock().value(), AccessibilityStatus::Granted);
  try {
    auto held = state_.accessibility.lock().value();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  Steps steps;
  run_tick(agent_.handle(), agent_.clock, recording(steps), 5);
  EXPECT_EQ(steps, (Steps{"sample", "tray"}));
  EXPECT_TRUE(state_.accessibility.is_poisoned());
}

TEST_F(TickLoopTest, TheLoopSleepsASecondOnTheClockBeforeEachTick) {
  Steps steps;
  TickWork work = recording(steps);
  std::stop_source stop;
  std::uint64_t ticks = 0;
  work.refresh_tray = [&] {
    // A day of ticks: stop during the last one.
    if (++ticks == 86'400 - 2'880) stop.request_stop();
  };
  run_tick_loop(agent_.handle(), agent_.clock, work, stop.get_token());
  EXPECT_EQ(agent_.clock.slept_ms(), 86'400'000 - 1'000) << "stopped during tick 86 399, before the 86 400th";
  EXPECT_EQ(std::count(steps.begin(), steps.end(), "upload"), 2'879);
  EXPECT_EQ(std::count(steps.begin(), steps.end(), "sample"), 17'279);
}

TEST_F(TickLoopTest, AStopEndsTheLoopBeforeItsNextTick) {
  std::stop_source stop;
  stop.request_stop();
  Steps steps;
  run_tick_loop(agent_.handle(), agent_.clock, recording(steps), stop.get_token());
  EXPECT_TRUE(steps.empty());
  EXPECT_EQ(agent_.clock.slept_ms(), 0);
}

// The roll-up takes its day from the clock: what it folds moves with the clock, midnight and a clock set
// back included.
TEST_F(TickLoopTest, TheRollUpFoldsWhatIsOlderThan180DaysByTheClock) {
  SpanStore& store = *state_.span_store;
  // Uploaded: a minute-long span that ends 180 days before now, and one of yesterday.
  const std::int64_t now_ms = agent_.clock.wall_ms();
  const auto at = [](std::int64_t ms) { return format_timestamp(static_cast<std::uint64_t>(ms)); };
  constexpr std::int64_t kDay = 86'400'000;
  auto old_row = store.upsert_span({"App", "t", at(now_ms - 180 * kDay - 60'000), at(now_ms - 180 * kDay), false});
  auto recent_row = store.upsert_span({"App", "t", at(now_ms - kDay), at(now_ms - kDay + 60'000), false});
  ASSERT_TRUE(store.mark_uploaded({old_row.value(), recent_row.value()}).has_value());

  run_tick(agent_.handle(), agent_.clock, {}, 29);
  EXPECT_EQ(store.spans_between("0", "9").value().size(), 2U) << "only every thirtieth tick rolls up";

  // A clock set back an hour: the old span is now less than 180 days old.
  agent_.clock.set_wall_ms(now_ms - 3'600'000);
  run_tick(agent_.handle(), agent_.clock, {}, 30);
  EXPECT_EQ(store.spans_between("0", "9").value().size(), 2U);

  // Fifteen hours on, past midnight, the old span is rolled into its day; yesterday's stays.
  agent_.clock.set_wall_ms(now_ms + 15 * 3'600'000);
  ASSERT_NE(date_part(now_timestamp(agent_.clock)), date_part(at(now_ms)));
  run_tick(agent_.handle(), agent_.clock, {}, 60);
  const auto left = store.spans_between("0", "9").value();
  ASSERT_EQ(left.size(), 1U);
  EXPECT_EQ(left[0].start, at(now_ms - kDay));
  const auto daily = store.daily_between("0", "9").value();
  ASSERT_EQ(daily.size(), 1U);
  EXPECT_EQ(daily[0].duration_s, 60);
}

}  // namespace
}  // namespace pendulite
