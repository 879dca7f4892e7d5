#include "capture/span_sink.hpp"

#include <gtest/gtest.h>

#include "capture/span_writer.hpp"

#include "store/timestamp.hpp"

#include "support/agent.hpp"

namespace pendulite {
namespace {

class SpanSinkTest : public ::testing::Test {
protected:
  std::vector<StoredSpan> rows() {
    // Captured spans reach the store on the writer's thread.
    if (state_->span_writer) {
      EXPECT_TRUE(state_->span_writer->flush(std::chrono::seconds(60)));
    }
    auto all = state_->span_store->spans_between("0000", "9999");
    EXPECT_TRUE(all);
    return all ? *all : std::vector<StoredSpan>{};
  }
  void set_settings(const std::function<void(Settings&)>& change) { change((*state_->session->lock())->settings); }

  test::Agent agent_;
  std::shared_ptr<AppState> state_ = agent_.state;
};

TEST_F(SpanSinkTest, RecordSpanFiltersThenStores) {
  const Span span{"Code", "Change password", "2024-05-01T10:00:00.000Z", "2024-05-01T10:00:30.000Z", false};
  auto stored = record_span(*state_, span);
  ASSERT_TRUE(stored);
  EXPECT_TRUE(*stored);
  ASSERT_EQ(rows().size(), 1U);
  EXPECT_EQ(rows()[0].title, "") << "a sensitive title is blanked before it is stored";

  set_settings([](Settings& s) { s.capturePaused = true; });
  auto discarded = record_span(*state_, {"Code", "x", "2024-05-01T10:01:00.000Z", "2024-05-01T10:02:00.000Z", false});
  ASSERT_TRUE(discarded);
  EXPECT_FALSE(*discarded);
  EXPECT_EQ(rows().size(), 1U);
}

TEST_F(SpanSinkTest, RecordSpanErrorsAreTexts) {
  auto refused = record_span(*state_, {"Code", "x", "2024-05-01T10:00:07.52Z", "2024-05-01T10:00:07.5Z", false});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "span end must be after start");

  (*state_->session->lock()).poison();
  auto poisoned = record_span(*state_, {"Code", "x", "2024-05-01T10:00:00.000Z", "2024-05-01T10:00:01.000Z", false});
  ASSERT_FALSE(poisoned);
  EXPECT_EQ(poisoned.error(), "poisoned lock: another task failed inside");
  // On the capture path the same failure just drops the span.
  AppHandle app;
  app.set_state(state_);
  emit_span(app, {"Code", "x", "2024-05-01T10:00:00.000Z", "2024-05-01T10:00:01.000Z", false});
  EXPECT_TRUE(rows().empty());
}

TEST_F(SpanSinkTest, CheckpointRewritesTheOpenRunsRow) {
  AppHandle app;
  ASSERT_FALSE((*state_->capture->coalescer.lock())->observe({"Code", "main.cpp", false}, "2024-05-01T10:00:00.000Z"));
  capture_checkpoint(*state_->capture, app, agent_.clock);  // no state yet: dropped
  EXPECT_TRUE(rows().empty());

  app.set_state(state_);
  agent_.clock.advance(std::chrono::seconds(30));
  capture_checkpoint(*state_->capture, app, agent_.clock);
  auto first = rows();
  ASSERT_EQ(first.size(), 1U);
  EXPECT_EQ(first[0].end, "2024-05-01T10:00:30.000Z") << "the end is the clock's now";
  agent_.clock.advance(std::chrono::seconds(30));
  capture_checkpoint(*state_->capture, app, agent_.clock);
  auto second = rows();
  ASSERT_EQ(second.size(), 1U) << "the same start replaces the row";
  EXPECT_EQ(second[0].start, "2024-05-01T10:00:00.000Z");
  EXPECT_EQ(second[0].end, "2024-05-01T10:01:00.000Z");
  EXPECT_TRUE((*state_->capture->coalescer.lock())->current_run()) << "a checkpoint keeps the run open";
}

TEST_F(SpanSinkTest, PausingWithoutACaptureThreadStillStoresTheClosingSpan) {
  AppHandle app;
  app.set_state(state_);
  ASSERT_FALSE((*state_->capture->coalescer.lock())->observe({"Code", "main.cpp", false}, "2024-05-01T10:00:00.000Z"));
  agent_.clock.advance(std::chrono::seconds(5));
  set_capture_suspension(*state_->capture, app, agent_.clock, SuspensionFlag::Paused, true);
  EXPECT_TRUE(state_->capture->paused);
  EXPECT_FALSE((*state_->capture->coalescer.lock())->current_run());
  ASSERT_EQ(rows().size(), 1U) << "the flag is raised before the setting is saved, so this span is kept";
  EXPECT_EQ(rows()[0].start, "2024-05-01T10:00:00.000Z");
  EXPECT_EQ(rows()[0].end, "2024-05-01T10:00:05.000Z");
  set_capture_suspension(*state_->capture, app, agent_.clock, SuspensionFlag::Paused, false);
  EXPECT_FALSE(state_->capture->paused);
}

}  // namespace
}  // namespace pendulite
