#include "store/coalescer.hpp"

#include <gtest/gtest.h>

namespace pendulite {
namespace {

const Observation kEditor{.app = "Code", .title = "main.cpp", .idle = false};

TEST(CaptureCoalescer, SteadyRunIsCheckpointedWithoutClosing) {
  CaptureCoalescer coalescer;
  EXPECT_FALSE(coalescer.observe(kEditor, "2024-05-01T10:00:00.000Z"));
  EXPECT_FALSE(coalescer.observe(kEditor, "2024-05-01T10:00:05.000Z"));

  auto written = coalescer.checkpoint("2024-05-01T10:00:30.000Z");
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, (Span{"Code", "main.cpp", "2024-05-01T10:00:00.000Z", "2024-05-01T10:00:30.000Z", false}));
  // The run keeps its start, so the next write replaces the same row with a later end.
  written = coalescer.checkpoint("2024-05-01T10:01:00.5Z");
  ASSERT_TRUE(written);
  EXPECT_EQ(written->start, "2024-05-01T10:00:00.000Z");
  EXPECT_EQ(written->end, "2024-05-01T10:01:00.5Z");
  ASSERT_TRUE(coalescer.current_run());
  EXPECT_EQ(coalescer.current_run()->start, "2024-05-01T10:00:00.000Z");
}

TEST(CaptureCoalescer, AnyChangeClosesTheRunWhereTheNextStarts) {
  struct Case {
    const char* what;
    Observation next;
  };
  const Case cases[] = {
      {"title", {.app = "Code", .title = "util.cpp", .idle = false}},
      {"app", {.app = "Terminal", .title = "main.cpp", .idle = false}},
      {"idle alone", {.app = "Code", .title = "main.cpp", .idle = true}},
      // Compared byte for byte, before any privacy rule or trimming.
      {"trailing blank", {.app = "Code", .title = "main.cpp ", .idle = false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CaptureCoalescer coalescer;
    ASSERT_FALSE(coalescer.observe(kEditor, "2024-05-01T10:00:00.000Z"));
    auto closed = coalescer.observe(c.next, "2024-05-01T10:00:10.25Z");
    ASSERT_TRUE(closed);
    EXPECT_EQ(*closed, (Span{"Code", "main.cpp", "2024-05-01T10:00:00.000Z", "2024-05-01T10:00:10.25Z", false}));
    ASSERT_TRUE(coalescer.current_run());
    EXPECT_EQ(*coalescer.current_run(), (CurrentRun{c.next.app, c.next.title, "2024-05-01T10:00:10.25Z", c.next.idle}));
  }
}

TEST(CaptureCoalescer, ObserveDoesNotCompareTimesSoTheNewRunAlwaysStarts) {
  CaptureCoalescer coalescer;
  ASSERT_FALSE(coalescer.observe(kEditor, "2024-05-01T10:00:07.52Z"));
  // A clock that stepped back: the store refuses this span later, the new run starts anyway.
  auto closed = coalescer.observe({.app = "Terminal", .title = "", .idle = false}, "2024-05-01T10:00:07.5Z");
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->end, "2024-05-01T10:00:07.5Z");
  EXPECT_EQ(coalescer.current_run()->app, "Terminal");
}

TEST(CaptureCoalescer, FinishClosesOnlyWhenTimeMovedOn) {
  CaptureCoalescer coalescer;
  EXPECT_FALSE(coalescer.finish("2024-05-01T10:00:00.000Z")) << "no run, no span";

  ASSERT_FALSE(coalescer.observe(kEditor, "2024-05-01T10:00:07.5Z"));
  for (const char* not_later :
       {"2024-05-01T10:00:07.5Z", "2024-05-01T10:00:07.500Z", "2024-05-01T10:00:07.499Z", "2024-05-01T09:59:59.000Z"}) {
    SCOPED_TRACE(not_later);
    EXPECT_FALSE(coalescer.finish(not_later));
    ASSERT_TRUE(coalescer.current_run()) << "the run is put back unchanged";
    EXPECT_EQ(coalescer.current_run()->start, "2024-05-01T10:00:07.5Z");
  }

  // Later within the same second, though ".52" sorts before ".5" as text.
  auto closed = coalescer.finish("2024-05-01T10:00:07.52Z");
  ASSERT_TRUE(closed);
  EXPECT_EQ(*closed, (Span{"Code", "main.cpp", "2024-05-01T10:00:07.5Z", "2024-05-01T10:00:07.52Z", false}));
  EXPECT_FALSE(coalescer.current_run());
  EXPECT_FALSE(coalescer.checkpoint("2024-05-01T10:00:30.000Z")) << "no run after finish";

  // The next observation opens a new run at its own time.
  EXPECT_FALSE(coalescer.observe(kEditor, "2024-05-01T10:05:00.000Z"));
  EXPECT_EQ(coalescer.current_run()->start, "2024-05-01T10:05:00.000Z");
}

TEST(CaptureCoalescer, CheckpointNotLaterThanStartWritesNothing) {
  CaptureCoalescer coalescer;
  ASSERT_FALSE(coalescer.observe(kEditor, "2024-05-01T10:00:00.000Z"));
  EXPECT_FALSE(coalescer.checkpoint("2024-05-01T10:00:00.000Z"));
  EXPECT_FALSE(coalescer.checkpoint("2024-05-01T09:00:00.000Z"));
  EXPECT_TRUE(coalescer.current_run());
}

TEST(CaptureState, StartsClearAndNamesItsFlags) {
  CaptureState state;
  EXPECT_FALSE(state.any_suspension());
  for (auto which : {SuspensionFlag::Locked, SuspensionFlag::Suspended, SuspensionFlag::Paused}) {
    state.flag(which).store(true);
    EXPECT_TRUE(state.any_suspension());
    state.flag(which).store(false);
  }
  EXPECT_EQ(&state.flag(SuspensionFlag::Locked), &state.locked);
  EXPECT_EQ(&state.flag(SuspensionFlag::Suspended), &state.suspended);
  EXPECT_EQ(&state.flag(SuspensionFlag::Paused), &state.paused);
  auto guard = state.coalescer.lock();
  ASSERT_TRUE(guard);
  EXPECT_FALSE((*guard)->current_run());
}

}  // namespace
}  // namespace pendulite
