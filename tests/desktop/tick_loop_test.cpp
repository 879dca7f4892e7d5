#include "tick_loop.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "fake/fake_clock.hpp"
#include "sqlite/sqlite_span_store.hpp"
#include "support/sandbox.hpp"

namespace pendulite {
namespace {

struct Counts {
  int upload = 0, checkpoint = 0, sample = 0, tray = 0, timer = 0, idle = 0;
  std::vector<std::string> order;
};

TickWork counting(Counts& c) {
  return TickWork{
      .upload = [&] { ++c.upload; c.order.push_back("upload"); },
      .capture_checkpoint = [&](AppState&) { ++c.checkpoint; c.order.push_back("checkpoint"); },
      .request_capture_sample = [&](AppState&) { ++c.sample; c.order.push_back("sample"); },
      .refresh_tray = [&] { ++c.tray; c.order.push_back("tray"); },
      .refresh_timer = [&] { ++c.timer; c.order.push_back("timer"); },
      .idle_and_nudge = [&] { ++c.idle; c.order.push_back("idle"); },
  };
}

class TickLoopTest : public ::testing::Test {
protected:
  void SetUp() override {
    state_->span_store = SqliteSpanStore::open(sandbox_ / "activity.sqlite").value();
  }
  test::Sandbox sandbox_;
  std::shared_ptr<AppState> state_ = std::make_shared<AppState>();
  AppHandle handle_;
};

TEST_F(TickLoopTest, AnHourOfTicksFollowsTheSchedule) {
  handle_.set_state(state_);
  Counts c;
  FakeClock clock;
  std::stop_source stop;
  TickWork work = counting(c);
  auto inner = work.refresh_tray;
  int ticks = 0;
  work.refresh_tray = [&] {
    inner();
    if (++ticks == 3600 - 120) stop.request_stop();  // the tray runs on every tick but each 30th
  };
  run_tick_loop(handle_, clock, work, stop.get_token());

  EXPECT_EQ(clock.slept_ms(), 3'600'000 - 1'000);  // stopped during tick 3599, before the 3600th
  EXPECT_EQ(c.upload, 119);
  EXPECT_EQ(c.checkpoint, 119);
  EXPECT_EQ(c.timer, 119);
  EXPECT_EQ(c.idle, 119);
  EXPECT_EQ(c.sample, 719);
  EXPECT_EQ(c.tray, 3599 - 119);
  // Tick 30: upload, checkpoint, then the sample, then timer and idle checks instead of the tray.
  const auto first_upload = std::find(c.order.begin(), c.order.end(), "upload");
  ASSERT_EQ(std::count(c.order.begin(), first_upload, "tray"), 29);
  const std::vector<std::string> tick30(first_upload, first_upload + 5);
  EXPECT_EQ(tick30, (std::vector<std::string>{"upload", "checkpoint", "sample", "timer", "idle"}));
  EXPECT_EQ(*state_->accessibility.lock().value(), AccessibilityStatus::granted);
}

TEST_F(TickLoopTest, WithoutStateOnlyStateFreeStepsRun) {
  Counts c;
  const TickWork work = counting(c);
  for (std::uint64_t n = 1; n <= 60; ++n) run_tick(handle_, work, n);
  EXPECT_EQ(c.upload, 2);
  EXPECT_EQ(c.checkpoint, 0);
  EXPECT_EQ(c.sample, 0);
  EXPECT_EQ(c.tray, 58);
  EXPECT_EQ(c.timer, 2);
}

TEST_F(TickLoopTest, TheCountHoldsAtItsLargestValue) {
  handle_.set_state(state_);
  Counts c;
  const TickWork work = counting(c);
  // 2^64 - 1 is a multiple of 5 and of 3 but not of 2: a sample, and the tray.
  run_tick(handle_, work, UINT64_MAX);
  EXPECT_EQ(c.sample, 1);
  EXPECT_EQ(c.tray, 1);
  EXPECT_EQ(c.upload, 0);
}

TEST_F(TickLoopTest, APoisonedAccessibilityLockIsSkippedSilently) {
  handle_.set_state(state_);
  try {
    auto held = state_->accessibility.lock().value();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  Counts c;
  run_tick(handle_, counting(c), 5);
  EXPECT_EQ(c.sample, 1);
  EXPECT_TRUE(state_->accessibility.is_poisoned());
}

TEST_F(TickLoopTest, TheRollUpRunsEveryThirtiethTick) {
  handle_.set_state(state_);
  auto row = state_->span_store->upsert_span({"App", "t", "2000-01-01T00:00:00.000Z", "2000-01-01T00:01:00.000Z", false});
  ASSERT_TRUE(state_->span_store->mark_uploaded({row.value()}).has_value());
  run_tick(handle_, {}, 29);
  EXPECT_EQ(state_->span_store->spans_between("0", "9").value().size(), 1U);
  run_tick(handle_, {}, 30);
  EXPECT_TRUE(state_->span_store->spans_between("0", "9").value().empty());
  EXPECT_EQ(state_->span_store->daily_between("0", "9").value().at(0).duration_s, 60);
}

}  // namespace
}  // namespace pendulite
