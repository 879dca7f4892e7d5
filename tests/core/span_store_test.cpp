/*
 * Exercises SqliteSpanStore against real SQLite files in a sandbox folder. A fixture opens a fresh
 * store under folders that do not yet exist, and RawDb, a second connection on the same file,
 * reads what the store wrote or gets in its way with triggers, held locks or older schemas. The
 * tests cover upserts keyed on start, pending batches and the upload cursor, rollback on failure,
 * and range reads ordered by instant rather than text. They also cover memory release, open
 * errors, file permissions and the journal: the write-ahead log by default, the rollback journal
 * when another connection holds the file or the VFS has no shared memory, and a log whose size
 * stays bounded.
 */
#include "sqlite/sqlite_span_store.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <utility>

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <nlohmann/json.hpp>

#include "store/timestamp.hpp"
#include "support/permission_checks.hpp"
#include "support/sandbox.hpp"

namespace pendulite {
namespace {

// Every span gets the title "title"; app defaults to "Editor" and idle to false.
Span span_at(const std::string& start, const std::string& end, const std::string& app = "Editor", bool idle = false) {
  return Span{app, "title", start, end, idle};
}

// Minute and second at hour 10 UTC with a zero millisecond part, so ts(2, 45) ends in
// "10:02:45.000Z".
std::string ts(int minute, int second = 0) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "2024-05-01T10:%02d:%02d.000Z", minute, second);
  return buffer;
}

// Raw SQL on the same file, through a second connection, to see or damage what the store wrote.
class RawDb {
public:
  // Opens its own connection and creates the file if it is absent, so the locks and triggers it
  // sets reach the store as another writer's would.
  explicit RawDb(const std::filesystem::path& path) { sqlite3_open(path.string().c_str(), &db_); }
  ~RawDb() { sqlite3_close(db_); }
  void exec(const std::string& sql) {
    // As an ASSERT inside a helper, a failure here ends only this call, not the calling test, and
    // it is reported with SQLite's message.
    ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
  }
  std::string scalar(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr);
    std::string out = "<none>";
    if (sqlite3_step(stmt) == SQLITE_ROW) {
      const auto* text = sqlite3_column_text(stmt, 0);
      out = text != nullptr ? reinterpret_cast<const char*>(text) : "<null>";
    }
    sqlite3_finalize(stmt);
    return out;
  }

private:
  sqlite3* db_ = nullptr;
};

// Members are initialised in declaration order, so sandbox_ exists before path_ is built from it,
// and path_ exists before the store opens it.
class SpanStoreTest : public ::testing::Test {
protected:
  test::Sandbox sandbox_;
  std::filesystem::path path_ = sandbox_ / "nested/folder/activity.sqlite";
  // value() throws if the open fails, so a broken open fails each test at set-up.
  std::shared_ptr<SqliteSpanStore> store_ = SqliteSpanStore::open(path_).value();
};

TEST_F(SpanStoreTest, OpeningCreatesFoldersAndAnEmptyDatabaseWithThreeTables) {
  RawDb raw(path_);
  // Table names come sorted and comma-joined from sqlite_master.
  EXPECT_EQ(
      raw.scalar(
          "SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name)"),
      "daily,meta,spans");
  EXPECT_EQ(store_->read_upload_cursor().value(), std::nullopt);
  EXPECT_TRUE(store_->pending_batch(200).value().empty());
}

TEST_F(SpanStoreTest, UpsertRefusesEndNotAfterStartWithoutTouchingTheDatabase) {
  // Equal and reversed starts and ends are refused, and so are two pairs that are wrong only as
  // instants: ".5Z" is 20 ms before ".52Z", and ".5Z" and ".500Z" are the same instant although
  // the texts differ.
  for (const auto& [start, end] :
       {std::pair{ts(0), ts(0)}, std::pair{ts(1), ts(0)},
        std::pair{std::string("2024-05-01T10:00:07.52Z"), std::string("2024-05-01T10:00:07.5Z")},
        std::pair{std::string("2024-05-01T10:00:07.5Z"), std::string("2024-05-01T10:00:07.500Z")}}) {
    const auto result = store_->upsert_span(span_at(start, end));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), StoreError::Kind::InvalidSpan);
    EXPECT_EQ(result.error().text(), "span end must be after start");
  }
  // A refused span never reaches the spans table.
  EXPECT_EQ(RawDb(path_).scalar("SELECT count(*) FROM spans"), "0");
}

TEST_F(SpanStoreTest, UpsertWithTheSameStartKeepsTheRowAndMakesItPendingAgain) {
  const auto first = store_->upsert_span(span_at(ts(0), ts(1))).value();
  ASSERT_TRUE(store_->mark_uploaded({first}).has_value());
  // The same start updates the existing row: its id is kept, app, title, end and idle are
  // replaced, and uploaded goes back to false.
  const auto grown = store_->upsert_span(Span{"Browser", "new", ts(0), ts(2), true}).value();
  EXPECT_EQ(grown, (StoredSpan{first.id, "Browser", "new", ts(0), ts(2), true, false}));
  EXPECT_EQ(store_->pending_batch(10).value(), std::vector<StoredSpan>{grown});
}

TEST_F(SpanStoreTest, PendingBatchTakesTheOldestUpToTheLimit) {
  // Inserted newest first, so the batch order cannot come from insertion order. Span i starts i
  // seconds after 10:00.
  for (int i = 249; i >= 0; --i) {
    char start[40], end[40];
    std::snprintf(start, sizeof start, "2024-05-01T10:%02d:%02d.000Z", i / 60, i % 60);
    // Each end is half a second after its start.
    std::snprintf(end, sizeof end, "2024-05-01T10:%02d:%02d.5Z", i / 60, i % 60);
    ASSERT_TRUE(store_->upsert_span(span_at(start, end)).has_value());
  }
  const auto batch = store_->pending_batch(200).value();
  ASSERT_EQ(batch.size(), 200U);
  EXPECT_EQ(batch.front().start, "2024-05-01T10:00:00.000Z");
  // The 200th oldest span is i = 199, which is 3 minutes and 19 seconds in.
  EXPECT_EQ(batch.back().start, "2024-05-01T10:03:19.000Z");
  EXPECT_TRUE(std::is_sorted(batch.begin(), batch.end(), [](auto& a, auto& b) { return a.start < b.start; }));
}

TEST_F(SpanStoreTest, MarkUploadedSkipsASpanThatGrewSinceTheBatchWasRead) {
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(store_->upsert_span(span_at(ts(i), ts(i, 30))).has_value());
  const auto batch = store_->pending_batch(200).value();
  // Grows the third span after the batch was read, so the batch copy's end of 2:30 no longer
  // matches the row's end of 2:45.
  ASSERT_TRUE(store_->upsert_span(span_at(ts(2), ts(2, 45))).has_value());
  ASSERT_TRUE(store_->mark_uploaded(batch).has_value());
  const auto pending = store_->pending_batch(200).value();
  ASSERT_EQ(pending.size(), 1U);
  EXPECT_EQ(pending[0].end, ts(2, 45));
  // The cursor moves to the latest start among the rows actually marked, ts(1), not to the start
  // of the skipped row.
  EXPECT_EQ(store_->read_upload_cursor().value(), ts(1));
}

TEST_F(SpanStoreTest, MarkUploadedOfNothingLeavesTheCursorAlone) {
  const auto one = store_->upsert_span(span_at(ts(0), ts(1))).value();
  ASSERT_TRUE(store_->mark_uploaded({one}).has_value());
  ASSERT_TRUE(store_->mark_uploaded({}).has_value());
  // An empty list keeps the cursor at the start from the earlier mark.
  EXPECT_EQ(store_->read_upload_cursor().value(), ts(0));
}

TEST_F(SpanStoreTest, AFailureInTheMiddleOfMarkingLeavesEveryRowPending) {
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(store_->upsert_span(span_at(ts(i), ts(i, 30))).has_value());
  const auto batch = store_->pending_batch(200).value();
  // The cursor write fails after the rows were updated inside the transaction.
  RawDb(path_).exec("CREATE TRIGGER refuse BEFORE INSERT ON meta BEGIN SELECT RAISE(ABORT, 'meta is locked'); END;");
  const auto result = store_->mark_uploaded(batch);
  ASSERT_FALSE(result.has_value());
  // The trigger's RAISE message comes back as the error text.
  EXPECT_EQ(result.error().kind(), StoreError::Kind::Database);
  EXPECT_EQ(result.error().text(), "meta is locked");
  // All three rows are still pending, so the rows updated before the cursor write were rolled back
  // with it.
  EXPECT_EQ(store_->pending_batch(200).value().size(), 3U);
  // The connection is usable again: nothing stayed inside a transaction.
  RawDb(path_).exec("DROP TRIGGER refuse");
  // The same batch marks cleanly once the trigger is gone.
  EXPECT_TRUE(store_->mark_uploaded(batch).has_value());
  EXPECT_TRUE(store_->pending_batch(200).value().empty());
}

// The count is asked for every second and kept between changes: each kind of change must show in it.
TEST_F(SpanStoreTest, ThePendingCountFollowsEveryKindOfChange) {
  // Cross-checks the count against the rows actually returned as pending.
  const auto count_matches_rows = [&] {
    return store_->count_pending().value() == static_cast<std::int64_t>(store_->pending_batch(1000).value().size());
  };
  EXPECT_EQ(store_->count_pending().value(), 0);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(store_->upsert_span(span_at(ts(i), ts(i, 30))).has_value());
  EXPECT_EQ(store_->count_pending().value(), 3);
  const auto batch = store_->pending_batch(2).value();
  ASSERT_TRUE(store_->mark_uploaded(batch).has_value());
  // Two of the three spans were marked, so one stays pending.
  EXPECT_EQ(store_->count_pending().value(), 1);
  // An uploaded span that grows is pending again.
  ASSERT_TRUE(store_->upsert_span(span_at(ts(0), ts(0, 45))).has_value());
  EXPECT_EQ(store_->count_pending().value(), 2);
  EXPECT_TRUE(count_matches_rows());
  const std::vector<Span> more{span_at(ts(5), ts(5, 10)), span_at(ts(6), ts(6, 10))};
  ASSERT_TRUE(store_->upsert_spans(more).has_value());
  // The two new spans add to the two already pending.
  EXPECT_EQ(store_->count_pending().value(), 4);
  // Marking that fails halfway and is rolled back leaves the count as it was.
  RawDb(path_).exec("CREATE TRIGGER refuse BEFORE INSERT ON meta BEGIN SELECT RAISE(ABORT, 'meta is locked'); END;");
  ASSERT_FALSE(store_->mark_uploaded(store_->pending_batch(1000).value()).has_value());
  EXPECT_EQ(store_->count_pending().value(), 4);
  RawDb(path_).exec("DROP TRIGGER refuse");
  ASSERT_TRUE(store_->mark_uploaded(store_->pending_batch(1000).value()).has_value());
  EXPECT_EQ(store_->count_pending().value(), 0);
  EXPECT_TRUE(count_matches_rows());
}

TEST_F(SpanStoreTest, SpansBetweenIsHalfOpen) {
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(store_->upsert_span(span_at(ts(i), ts(i, 30))).has_value());
  // The range is half-open: ts(1) is included and ts(3) is not, so two of the four spans come
  // back.
  const auto spans = store_->spans_between(ts(1), ts(3)).value();
  ASSERT_EQ(spans.size(), 2U);
  EXPECT_EQ(spans[0].start, ts(1));
  EXPECT_EQ(spans[1].start, ts(2));
}

TEST_F(SpanStoreTest, BatchesAndRangesFollowTheInstantsNotTheTexts) {
  // As text ".1Z" sorts after ".114Z"; as time it is 14 ms earlier.
  const std::string starts[] = {"2024-05-01T10:00:33.114Z", "2024-05-01T10:00:33.1Z", "2024-05-01T10:00:33.05Z",
                                "2024-05-01T10:00:33.000Z", "2024-05-01T12:00:40+02:00"};
  for (const std::string& start : starts) {
    ASSERT_TRUE(store_->upsert_span(span_at(start, "2024-05-01T10:01:00.000Z")).has_value()) << start;
  }
  std::vector<std::string> order;
  const auto batch = store_->pending_batch(200).value();
  for (const StoredSpan& span : batch) order.push_back(span.start);
  // Sorted by instant: "12:00:40+02:00" is 10:00:40 UTC, which is after every 10:00:33 start.
  EXPECT_EQ(order,
            (std::vector<std::string>{"2024-05-01T10:00:33.000Z", "2024-05-01T10:00:33.05Z", "2024-05-01T10:00:33.1Z",
                                      "2024-05-01T10:00:33.114Z", "2024-05-01T12:00:40+02:00"}));
  // The range [.1, .114) holds only the ".1Z" start, although ".1Z" sorts after ".114Z" as text.
  const auto inside = store_->spans_between("2024-05-01T10:00:33.1Z", "2024-05-01T10:00:33.114Z").value();
  ASSERT_EQ(inside.size(), 1U);
  EXPECT_EQ(inside[0].start, "2024-05-01T10:00:33.1Z");
  // A start written with an offset belongs to the UTC day of its instant.
  const auto day = store_->spans_between("2024-05-01T10:00:34.000Z", "2024-05-02T00:00:00.000Z").value();
  ASSERT_EQ(day.size(), 1U);
  EXPECT_EQ(day[0].start, "2024-05-01T12:00:40+02:00");
  // The day before holds none of the starts.
  EXPECT_TRUE(store_->spans_between("2024-04-30T00:00:00.000Z", "2024-05-01T00:00:00.000Z").value().empty());
}

// The reads that give part of a range answer as reading the whole range and picking from it does (the
// store's general way, SpanStore's own), instants, offsets and texts alike.
TEST_F(SpanStoreTest, PartialReadsOfARangeAnswerAsTheWholeRangeDoes) {
  struct Row {
    const char* start;
    const char* end;
    bool idle;
  };
  const Row rows[] = {
      {"2024-05-01T09:00:00.000Z", "2024-05-01T09:05:00.000Z", false},
      {"2024-05-01T09:05:00.000Z", "2024-05-01T11:00:00.000Z", false},  // the greatest end, far back
      {"2024-05-01T09:10:00.000Z", "2024-05-01T09:20:00.000Z", true},
      {"2024-05-01T09:20:00.000Z", "2024-05-01T09:25:00.000Z", false},
      {"2024-05-01T11:30:00+02:00", "2024-05-01T09:40:00.000Z", false},  // 09:30 UTC, after the rest as text
      {"2024-05-01T09:40:00.1Z", "2024-05-01T09:45:00.000Z", false},
      {"2024-05-01T09:40:00.114Z", "2024-05-01T09:50:00.000Z", true},
      {"2024-05-01T10:00:00.000Z", "2024-05-01T10:05:00.000Z", false},  // outside [09:00, 10:00)
      {"2024-04-30T23:59:00.000Z", "2024-05-01T09:59:00.000Z", false},  // before it
  };
  for (const Row& row : rows) {
    ASSERT_TRUE(store_->upsert_span(Span{"A", "t", row.start, row.end, row.idle}).has_value()) << row.start;
  }
  // Calling through a base reference with a qualified name runs SpanStore's own implementation
  // rather than the SqliteSpanStore override, which gives the answer the override must match.
  SpanStore& general = *store_;
  const auto starts = [](const std::vector<StoredSpan>& spans) {
    std::vector<std::string> out;
    for (const StoredSpan& span : spans) out.push_back(span.start);
    return out;
  };
  // The ranges are a whole hour, a slice that ends between ".1Z" and ".114Z", and bounds that are
  // not timestamps at all.
  for (const auto& [from, to] :
       {std::pair{"2024-05-01T09:00:00.000Z", "2024-05-01T10:00:00.000Z"},
        std::pair{"2024-05-01T09:20:00.000Z", "2024-05-01T09:40:00.11Z"}, std::pair{"a", "z"}}) {
    SCOPED_TRACE(std::string(from) + " .. " + to);
    for (const std::optional<std::string>& below :
         {std::optional<std::string>(), std::optional<std::string>("2024-05-01T09:40:00.114Z"),
          std::optional<std::string>("2024-05-01T09:10:00.000Z")}) {
      for (std::int64_t limit : {1, 2, 100}) {
        SCOPED_TRACE(below.value_or("-") + " limit " + std::to_string(limit));
        // For each upper bound and limit, both ways must give the same starts in the same order.
        EXPECT_EQ(starts(store_->newest_between(from, to, below, limit).value()),
                  starts(general.SpanStore::newest_between(from, to, below, limit).value()));
      }
    }
    // Excludes first nothing, then the row with the greatest end, then that row and the offset row
    // as well.
    for (const std::vector<std::string>& except :
         {std::vector<std::string>{}, std::vector<std::string>{"2024-05-01T09:05:00.000Z"},
          std::vector<std::string>{"2024-05-01T09:05:00.000Z", "2024-05-01T11:30:00+02:00"}}) {
      const auto fast = store_->last_active_between(from, to, except).value();
      const auto whole = general.SpanStore::last_active_between(from, to, except).value();
      // Both must agree on whether there is an answer and, if so, on its end.
      ASSERT_EQ(fast.has_value(), whole.has_value());
      if (fast) {
        EXPECT_EQ(fast->end, whole->end);
      }
    }
  }
  // The answer is the row starting at 09:05, which holds the greatest end (11:00), although
  // several rows in the range start later.
  EXPECT_EQ(store_->last_active_between("2024-05-01T09:00:00.000Z", "2024-05-01T10:00:00.000Z", {}).value()->start,
            "2024-05-01T09:05:00.000Z");
}

TEST_F(SpanStoreTest, ARowOfTheWrongTypeFailsTheWholeQuery) {
  ASSERT_TRUE(store_->upsert_span(span_at(ts(0), ts(1))).has_value());
  // A blob in the app column, written around the store, so the next read meets a value of the
  // wrong type.
  RawDb(path_).exec("INSERT INTO spans (app, title, start, end) VALUES (X'41', 't', '" + ts(2) + "', '" + ts(3) + "')");
  const auto spans = store_->spans_between(ts(0), ts(9));
  ASSERT_FALSE(spans.has_value());
  // No partial list comes back: the one bad row fails the whole read, with SQLite's type name in
  // the text.
  EXPECT_NE(spans.error().text().find("Invalid column type Blob"), std::string::npos) << spans.error().text();
}

TEST_F(SpanStoreTest, ReleasingMemoryDropsTheCachedPagesAndKeepsEveryRow) {
  // Enough rows for a few hundred kB of pages, all read back into the connection's cache.
  std::vector<Span> spans;
  for (int i = 0; i < 3000; ++i) {
    char start[40];
    char end[40];
    // Span i starts i seconds after midnight, so the last span, i = 2999, starts at 00:49:59.
    std::snprintf(start, sizeof start, "2024-05-01T%02d:%02d:%02d.000Z", i / 3600, i / 60 % 60, i % 60);
    std::snprintf(end, sizeof end, "2024-05-01T%02d:%02d:%02d.500Z", i / 3600, i / 60 % 60, i % 60);
    spans.push_back(
        Span{"Editor", "a title long enough to fill the pages of the table " + std::to_string(i), start, end, false});
  }
  ASSERT_TRUE(store_->upsert_spans(spans).has_value());
  // The full read pulls every page into the store connection's cache before the measurement.
  ASSERT_EQ(store_->spans_between("2024-05-01T00:00:00Z", "2024-05-02T00:00:00Z").value().size(), 3000U);
  // sqlite3_memory_used counts SQLite memory across the whole process, so the drop measured below
  // includes the store's cache.
  const sqlite3_int64 cached = sqlite3_memory_used();

  store_->release_memory();

  // The release must free more than 200 KiB.
  EXPECT_LT(sqlite3_memory_used(), cached - 200 * 1024);
  // Only the cache is dropped: every row is still there.
  EXPECT_EQ(store_->spans_between("2024-05-01T00:00:00Z", "2024-05-02T00:00:00Z").value().size(), 3000U);
}

TEST_F(SpanStoreTest, StoredSpanJsonHasSevenMembersInOrder) {
  const StoredSpan span{3, "a", "t", ts(0), ts(1), false, true};
  // The members are id, app, title, start, end, idle and uploaded, in StoredSpan's field order.
  EXPECT_EQ(
      stored_span_to_json(span).dump(),
      R"({"id":3,"app":"a","title":"t","start":"2024-05-01T10:00:00.000Z","end":"2024-05-01T10:01:00.000Z","idle":false,"uploaded":true})");
}

TEST(SpanStoreOpen, DropsTheLegacyUrlColumnAndKeepsTheRows) {
  test::Sandbox sandbox;
  const auto path = sandbox / "activity.sqlite";
  {
    RawDb raw(path);
    // Builds the older spans table with a url column; the scope closes this connection before the
    // store opens the file.
    raw.exec(
        "CREATE TABLE spans (id INTEGER PRIMARY KEY, app TEXT NOT NULL, title TEXT NOT NULL, url TEXT, "
        "start TEXT NOT NULL, end TEXT NOT NULL, idle INTEGER NOT NULL DEFAULT 0, uploaded INTEGER NOT NULL DEFAULT 0);"
        "INSERT INTO spans (app, title, url, start, end) VALUES ('a', 't', 'https://x', '" +
        ts(0) + "', '" + ts(1) + "');");
  }
  auto store = SqliteSpanStore::open(path).value();
  // The open removes the column and keeps the row.
  EXPECT_EQ(RawDb(path).scalar("SELECT count(*) FROM pragma_table_info('spans') WHERE name = 'url'"), "0");
  const auto rows = store->spans_between(ts(0), ts(9)).value();
  ASSERT_EQ(rows.size(), 1U);
  EXPECT_EQ(rows[0].app, "a");
}

TEST(SpanStoreOpen, BadFilesGiveTheirErrorAndAreLeftAsTheyWere) {
  test::Sandbox sandbox;
  const auto garbage = sandbox / "garbage.sqlite";
  // 4096 bytes of 'x', a file that is not a database.
  std::ofstream(garbage) << std::string(4096, 'x');
  auto result = SqliteSpanStore::open(garbage);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text(), "file is not a database: " + garbage.string());
  // The open must not write to a file it rejects.
  EXPECT_EQ(std::filesystem::file_size(garbage), 4096U);

  const auto readonly = sandbox / "readonly.sqlite";
  { auto store = SqliteSpanStore::open(readonly).value(); }
  // The store creates the file first; then it is made read-only for the owner.
  std::filesystem::permissions(readonly, std::filesystem::perms::owner_read);
  {
    test::ScopedPermissionChecks as_a_user;
    // The open runs while a test::ScopedPermissionChecks is alive.
    result = SqliteSpanStore::open(readonly);
  }
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().text().find("readonly"), std::string::npos);

  // A folder that cannot be created: its would-be parent is a file.
  std::ofstream(sandbox / "file") << "x";
  // The parent folder cannot be created because "file" is a regular file.
  result = SqliteSpanStore::open(sandbox / "file" / "sub" / "activity.sqlite");
  ASSERT_FALSE(result.has_value());
  // rfind(prefix, 0) == 0 means the text starts with that prefix.
  EXPECT_EQ(result.error().text().rfind("Not a directory: " + (sandbox / "file").string(), 0), 0U)
      << result.error().text();
}

TEST(SpanStoreOpen, AFolderThatRefusesTheJournalStopsTheOpen) {
  test::Sandbox sandbox;
  const auto folder = sandbox / "data";
  const auto path = folder / "activity.sqlite";
  { auto store = SqliteSpanStore::open(path).value(); }
  // An existing database opens without a write, so only a write shows the folder's refusal.
  std::filesystem::permissions(folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  // Starts as an error, because the assignment happens inside the scope below and the variable
  // needs a value before it.
  StoreResult<std::shared_ptr<SqliteSpanStore>> result = std::unexpected(StoreError::database(""));
  {
    test::ScopedPermissionChecks as_a_user;
    result = SqliteSpanStore::open(path);
  }
  ASSERT_FALSE(result.has_value());
  // The message starts with a fixed text and ends with the database path.
  EXPECT_EQ(result.error().text().rfind("cannot write the activity database (", 0), 0U) << result.error().text();
  EXPECT_TRUE(result.error().text().ends_with(": " + path.string())) << result.error().text();

  // Journal paths taken by something else are the same refusal, whoever runs the test: the log
  // cannot be had, and neither can the rollback journal that would stand in for it.
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
  std::filesystem::remove(path);
  for (const char* suffix : {"-wal", "-shm"}) std::filesystem::remove(path.string() + suffix);
  { auto store = SqliteSpanStore::open(path).value(); }
  // Switches the existing database to the rollback journal through a connection that closes at the
  // end of the statement.
  RawDb(path).exec("PRAGMA journal_mode=DELETE");
  std::filesystem::create_directory(folder / "activity.sqlite-journal");
  // Directories at both journal paths mean neither the rollback journal nor the log can be
  // created.
  std::filesystem::create_directory(folder / "activity.sqlite-wal");
  result = SqliteSpanStore::open(path);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().text().ends_with(": " + path.string())) << result.error().text();
}

TEST(SpanStoreOpen, AnotherProcessHoldingTheDatabaseDoesNotStopTheOpen) {
  test::Sandbox sandbox;
  const auto path = sandbox / "activity.sqlite";
  { auto store = SqliteSpanStore::open(path).value(); }
  RawDb holder(path);
  // BEGIN IMMEDIATE takes the write lock on the file and keeps it until the rollback.
  holder.exec("BEGIN IMMEDIATE");
  EXPECT_TRUE(SqliteSpanStore::open(path).has_value());
  holder.exec("ROLLBACK");
}

TEST(SpanStoreOpen, TheFolderTheDatabaseAndItsJournalAreTheOwnersAlone) {
  test::Sandbox sandbox;
  const auto folder = sandbox / "new";
  const auto path = folder / "activity.sqlite";
  auto store = SqliteSpanStore::open(path).value();
  ASSERT_TRUE(store->upsert_span(span_at(ts(0), ts(1))).has_value());
  namespace fs = std::filesystem;
  // The new folder is mode 0700.
  EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
  // The new database file is mode 0600.
  EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  // The write-ahead log and its index take the database's mode, and live while a connection does.
  ASSERT_EQ(store->journal_mode(), JournalMode::WriteAheadLog);
  for (const char* suffix : {"-wal", "-shm"}) {
    EXPECT_EQ(fs::status(fs::path(path.string() + suffix)).permissions(),
              fs::perms::owner_read | fs::perms::owner_write)
        << suffix;
  }

  // A database an earlier version left readable by others is tightened at the next open.
  store.reset();
  fs::permissions(path,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  store = SqliteSpanStore::open(path).value();
  // The reopen brings the mode back to 0600.
  EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST(SpanStoreBatch, SpansGoInOneTransactionAndOnesRefusedByRuleAreSkipped) {
  test::Sandbox sandbox;
  const auto path = sandbox / "activity.sqlite";
  auto store = SqliteSpanStore::open(path).value();
  // The second span ends before it starts and is skipped. The fourth has the same start as the
  // third and replaces it, so two rows remain, the later one carrying the fourth span's app and
  // end.
  const std::vector<Span> spans{span_at(ts(0), ts(1)), span_at(ts(3), ts(2)), span_at(ts(1), ts(2)),
                                span_at(ts(1), ts(5), "Newer form of the same run")};
  ASSERT_TRUE(store->upsert_spans(spans).has_value());
  const auto rows = store->pending_batch(10).value();
  ASSERT_EQ(rows.size(), 2U);
  EXPECT_EQ(rows[1].app, "Newer form of the same run");
  EXPECT_EQ(rows[1].end, ts(5));

  // A holder of the file refuses the whole batch (after the store's busy wait): nothing of it is written.
  RawDb raw(path);
  raw.exec("BEGIN IMMEDIATE");
  // The whole batch is refused while the other connection holds the write lock.
  auto refused = store->upsert_spans(std::vector<Span>{span_at(ts(10), ts(11)), span_at(ts(11), ts(12))});
  raw.exec("ROLLBACK");
  ASSERT_FALSE(refused.has_value());
  // Only the two earlier rows remain, so nothing of the refused batch was written.
  EXPECT_EQ(store->pending_batch(10).value().size(), 2U);
}

// Every file of the database, copied as it is on disk right now: what a power cut would leave.
void copy_database_files(const std::filesystem::path& from, const std::filesystem::path& to) {
  // The main file, the log and the rollback journal are copied when present; the log's index is
  // not copied.
  for (const char* suffix : {"", "-wal", "-journal"}) {
    const std::filesystem::path source = from.string() + suffix;
    if (std::filesystem::exists(source)) std::filesystem::copy_file(source, to.string() + suffix);
  }
}

TEST(SpanStoreJournal, CommitsGoThroughTheWriteAheadLogAndSurviveACopyTakenMidTransaction) {
  test::Sandbox sandbox;
  const auto path = sandbox / "activity.sqlite";
  auto store = SqliteSpanStore::open(path).value();
  ASSERT_EQ(store->journal_mode(), JournalMode::WriteAheadLog);
  for (int minute = 0; minute < 20; ++minute) {
    ASSERT_TRUE(store->upsert_span(span_at(ts(minute), ts(minute, 30))).has_value());
  }
  // Marks the ten oldest of the twenty spans.
  ASSERT_TRUE(store->mark_uploaded(store->pending_batch(10).value()).has_value());
  RawDb raw(path);
  EXPECT_EQ(raw.scalar("PRAGMA journal_mode"), "wal");
  // Synchronous level 2 is FULL.
  EXPECT_EQ(raw.scalar("PRAGMA synchronous"), "2");

  // Another writer is half-way through a transaction big enough to spill uncommitted pages into the
  // log when the files are taken.
  raw.exec("PRAGMA cache_size=2; BEGIN IMMEDIATE;");
  raw.exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
      "INSERT INTO spans (app, title, start, end) SELECT 'Other', printf('%0500d', i), "
      "printf('2030-01-01T00:00:%04d', i), printf('2030-01-01T00:01:%04d', i) FROM n");
  const auto copy = sandbox / "copy.sqlite";
  copy_database_files(path, copy);
  raw.exec("ROLLBACK");

  auto reopened = SqliteSpanStore::open(copy).value();
  RawDb check(copy);
  EXPECT_EQ(check.scalar("PRAGMA integrity_check"), "ok");
  // The copy holds only the twenty committed rows: the uncommitted pages in the log are ignored.
  EXPECT_EQ(check.scalar("SELECT count(*) FROM spans"), "20");
  EXPECT_EQ(reopened->pending_batch(100).value().size(), 10U);
  // The upload cursor survives the copy unchanged.
  EXPECT_EQ(reopened->read_upload_cursor().value(), store->read_upload_cursor().value());
}

TEST(SpanStoreJournal, AnExistingRollbackDatabaseMovesToTheLogUnlessAnotherProcessHoldsIt) {
  test::Sandbox sandbox;
  const auto path = sandbox / "activity.sqlite";
  { auto store = SqliteSpanStore::open(path).value(); }
  RawDb raw(path);
  raw.exec("PRAGMA journal_mode=DELETE");
  raw.exec("BEGIN IMMEDIATE");
  {
    auto store = SqliteSpanStore::open(path).value();
    // While the other connection holds the write lock, the store stays on the rollback journal and
    // reports why.
    EXPECT_EQ(store->journal_mode(), JournalMode::RollbackBusy);
  }
  raw.exec("ROLLBACK");
  auto store = SqliteSpanStore::open(path).value();
  EXPECT_EQ(store->journal_mode(), JournalMode::WriteAheadLog);
  // Once the lock is released, a new open moves the file to the log for good, as another
  // connection sees.
  EXPECT_EQ(RawDb(path).scalar("PRAGMA journal_mode"), "wal");
}

// A file system that cannot share memory between processes refuses the log. SQLite's locking modes
// without shared memory stand in for one: with them as the default, the store opens on the rollback
// journal and works as before.
TEST(SpanStoreJournal, AFileSystemWithoutSharedMemoryKeepsTheRollbackJournal) {
  test::Sandbox sandbox;
  sqlite3_vfs* usual = sqlite3_vfs_find(nullptr);
  // Makes the unix-dotfile VFS the default for every open that follows in the process.
  ASSERT_EQ(sqlite3_vfs_register(sqlite3_vfs_find("unix-dotfile"), 1), SQLITE_OK);
  {
    auto store = SqliteSpanStore::open(sandbox / "activity.sqlite");
    ASSERT_TRUE(store.has_value()) << store.error().text();
    EXPECT_EQ((*store)->journal_mode(), JournalMode::RollbackRefused);
    ASSERT_TRUE((*store)->upsert_span(span_at(ts(0), ts(1))).has_value());
    EXPECT_EQ((*store)->pending_batch(10).value().size(), 1U);
    // No log file was created.
    EXPECT_FALSE(std::filesystem::exists(sandbox / "activity.sqlite-wal"));
  }
  // Puts the usual VFS back as the default.
  sqlite3_vfs_register(usual, 1);
}

TEST(SpanStoreJournal, TheLogStaysBoundedOverManyCommits) {
  test::Sandbox sandbox;
  const auto path = sandbox / "activity.sqlite";
  auto store = SqliteSpanStore::open(path).value();
  const std::string title(600, 't');
  std::uintmax_t largest = 0;
  for (int i = 0; i < 3000; ++i) {
    // Starts are 10 000 ms apart, and each end is 9 000 ms after its start.
    const std::string start = format_timestamp(1'714'557'600'000ULL + i * 10'000ULL);
    const std::string end = format_timestamp(1'714'557'600'000ULL + i * 10'000ULL + 9'000);
    ASSERT_TRUE(store->upsert_span(Span{"Editor", title, start, end, false}).has_value());
    // Records the largest size the log reaches after any commit.
    largest = std::max(largest, std::filesystem::file_size(path.string() + "-wal"));
  }
  // 1000 pages of 4 KiB between checkpoints, cut back to 4 MiB at each: never far above 4 MiB.
  EXPECT_LE(largest, 5U * 1024 * 1024);
  // 3000 titles of 600 bytes each, 1 800 000 bytes, must have reached the main file through
  // checkpoints.
  EXPECT_GT(std::filesystem::file_size(path), 3000U * 600);
}

}  // namespace
}  // namespace pendulite
