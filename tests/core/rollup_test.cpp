/*
 * Tests SqliteSpanStore::roll_up_and_prune, which folds spans that are both uploaded and older
 * than a cutoff into per-day, per-app totals and deletes them from the span table. The fixture
 * opens a fresh store in a sandbox directory. uploaded() inserts a span and marks it uploaded,
 * while a plain upsert_span leaves it pending. Some tests write through a raw sqlite3 handle to
 * plant rows or triggers that the store's own API would not create.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "sqlite/sqlite_span_store.hpp"
#include "support/sandbox.hpp"

namespace pendulite {
namespace {

// "now" is 2024-12-01, so the cutoff is 2024-06-04T10:00:00.000Z.
constexpr const char* kNow = "2024-12-01T10:00:00.000Z";
// kCutoff is kNow minus 180 days; a span that starts before it is old, and one that starts exactly
// at it is kept.
constexpr const char* kCutoff = "2024-06-04T10:00:00.000Z";

class RollupTest : public ::testing::Test {
protected:
  // Marks the new row uploaded, the state a span needs before it can be folded; an ASSERT inside a
  // void helper only returns from the helper, not from the test.
  void uploaded(const std::string& app, const std::string& start, const std::string& end, bool idle = false) {
    auto row = store_->upsert_span(Span{app, "t", start, end, idle}).value();
    ASSERT_TRUE(store_->mark_uploaded({row}).has_value());
  }
  // The bounds "0000" and "9999" sort below and above any timestamp that starts with a four-digit
  // year, so these return every row.
  std::vector<DailyTotal> daily() { return store_->daily_between("0000", "9999").value(); }
  std::size_t span_count() { return store_->spans_between("0000", "9999").value().size(); }

  test::Sandbox sandbox_;
  // Initialised after sandbox_ because members initialise in declaration order, and the file lives
  // inside the sandbox.
  std::shared_ptr<SqliteSpanStore> store_ = SqliteSpanStore::open(sandbox_ / "activity.sqlite").value();
};

// A recent uploaded span and an old pending span: neither qualifies, so both counts are zero, no
// daily total appears and both spans remain.
TEST_F(RollupTest, NothingOldAndUploadedChangesNothing) {
  uploaded("Editor", "2024-11-30T09:00:00.000Z", "2024-11-30T09:10:00.000Z");
  ASSERT_TRUE(store_->upsert_span(Span{"Editor", "t", "2024-01-01T09:00:00.000Z", "2024-01-01T09:10:00.000Z", false})
                  .has_value());
  EXPECT_EQ(store_->roll_up_and_prune(kNow).value(), (RollupCounts{0, 0}));
  EXPECT_TRUE(daily().empty());
  EXPECT_EQ(span_count(), 2U);
}

// Editor's day sums 630.7 s and 10 s to 640 s, of which 10 s are idle, so the fraction of a second
// is dropped. Night's 1800 s all go to its start day.
TEST_F(RollupTest, FoldsOldUploadedSpansIntoTheDayOfTheirStart) {
  uploaded("Editor", "2024-05-01T09:00:00.000Z", "2024-05-01T09:10:30.700Z");
  uploaded("Editor", "2024-05-01T11:00:00.000Z", "2024-05-01T11:00:10.000Z", true);
  uploaded("Idle app", "2024-05-02T09:00:00.000Z", "2024-05-02T09:10:30.700Z", true);
  // Past midnight: the whole span belongs to the day it started.
  uploaded("Night", "2024-05-03T23:50:00.000Z", "2024-05-04T00:20:00.000Z");
  // Exactly at the cutoff is kept.
  uploaded("Editor", kCutoff, "2024-06-04T10:00:01.000Z");

  EXPECT_EQ(store_->roll_up_and_prune(kNow).value(), (RollupCounts{4, 4}));
  EXPECT_EQ(daily(), (std::vector<DailyTotal>{{"2024-05-01", "Editor", 640, 10},
                                              {"2024-05-02", "Idle app", 630, 630},
                                              {"2024-05-03", "Night", 1800, 0}}));
  // Only the span exactly at the cutoff is left.
  EXPECT_EQ(store_->spans_between("0000", "9999").value().front().start, kCutoff);
  // A second run has nothing left to add.
  EXPECT_EQ(store_->roll_up_and_prune(kNow).value(), (RollupCounts{0, 0}));
  // The first total is unchanged after the second run, so nothing was added twice.
  EXPECT_EQ(daily().front().duration_s, 640);
}

// An old span that was never uploaded is neither folded nor deleted, and pending_batch still
// returns it for upload.
TEST_F(RollupTest, PendingSpansAreNeverLost) {
  ASSERT_TRUE(store_->upsert_span(Span{"Editor", "t", "2024-01-01T09:00:00.000Z", "2024-01-01T09:10:00.000Z", false})
                  .has_value());
  EXPECT_EQ(store_->roll_up_and_prune(kNow).value(), (RollupCounts{0, 0}));
  EXPECT_EQ(store_->pending_batch(10).value().size(), 1U);
}

// The row goes in through a raw connection because its timestamps are not in the store's format.
// Its day still comes from the start text, its duration and idle time count as zero, and it is
// still folded and deleted.
TEST_F(RollupTest, UnreadableTimestampsCountZeroSecondsAndAreStillDeleted) {
  {
    sqlite3* raw = nullptr;
    sqlite3_open((sandbox_ / "activity.sqlite").string().c_str(), &raw);
    sqlite3_exec(raw,
                 "INSERT INTO spans (app, title, start, end, idle, uploaded) VALUES "
                 "('Odd', 't', '2024-01-01 garbage', '2024-01-01 zzz', 1, 1)",
                 nullptr, nullptr, nullptr);
    sqlite3_close(raw);
  }
  EXPECT_EQ(store_->roll_up_and_prune(kNow).value(), (RollupCounts{1, 1}));
  EXPECT_EQ(daily(), (std::vector<DailyTotal>{{"2024-01-01", "Odd", 0, 0}}));
}

// A trigger planted through a raw connection aborts every DELETE on spans, so the roll-up fails
// with the trigger's message; no daily total is left behind and the span remains, which shows the
// totals are not kept without the delete.
TEST_F(RollupTest, AFailedRollUpChangesNothing) {
  uploaded("Editor", "2024-05-01T09:00:00.000Z", "2024-05-01T09:10:00.000Z");
  {
    sqlite3* raw = nullptr;
    sqlite3_open((sandbox_ / "activity.sqlite").string().c_str(), &raw);
    sqlite3_exec(raw, "CREATE TRIGGER refuse BEFORE DELETE ON spans BEGIN SELECT RAISE(ABORT, 'no deleting'); END;",
                 nullptr, nullptr, nullptr);
    sqlite3_close(raw);
  }
  const auto result = store_->roll_up_and_prune(kNow);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text(), "no deleting");
  EXPECT_TRUE(daily().empty());
  EXPECT_EQ(span_count(), 1U);
}

// A now without the trailing Z is unreadable, and the text itself then serves as the cutoff: the
// span that starts one millisecond earlier is folded.
TEST_F(RollupTest, AnUnreadableNowIsItsOwnCutoff) {
  uploaded("Editor", "2024-05-01T09:00:00.000Z", "2024-05-01T09:10:00.000Z");
  EXPECT_EQ(store_->roll_up_and_prune("2024-05-01T09:00:00.001").value(), (RollupCounts{1, 1}));
}

}  // namespace
}  // namespace pendulite
