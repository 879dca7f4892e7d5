#include "sqlite/sqlite_span_store.hpp"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <nlohmann/json.hpp>

#include "support/permission_checks.hpp"
#include "support/sandbox.hpp"

namespace pendulite {
namespace {

Span span_at(const std::string& start, const std::string& end, const std::string& app = "Editor", bool idle = false) {
  return Span{app, "title", start, end, idle};
}

std::string ts(int minute, int second = 0) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "2024-05-01T10:%02d:%02d.000Z", minute, second);
  return buffer;
}

// Raw SQL on the same file, through a second connection, to see or damage what the store wrote.
class RawDb {
public:
  explicit RawDb(const std::filesystem::path& path) { sqlite3_open(path.c_str(), &db_); }
  ~RawDb() { sqlite3_close(db_); }
  void exec(const std::string& sql) {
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

class SpanStoreTest : public ::testing::Test {
protected:
  test::Sandbox sandbox_;
  std::filesystem::path path_ = sandbox_ / "nested/folder/activity.sqlite";
  std::shared_ptr<SqliteSpanStore> store_ = SqliteSpanStore::open(path_).value();
};

TEST_F(SpanStoreTest, OpeningCreatesFoldersAndAnEmptyDatabaseWithThreeTables) {
  RawDb raw(path_);
  EXPECT_EQ(
      raw.scalar(
          "SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name)"),
      "daily,meta,spans");
  EXPECT_EQ(store_->read_upload_cursor().value(), std::nullopt);
  EXPECT_TRUE(store_->pending_batch(200).value().empty());
}

TEST_F(SpanStoreTest, UpsertRefusesEndNotAfterStartWithoutTouchingTheDatabase) {
  for (const auto& [start, end] :
       {std::pair{ts(0), ts(0)}, std::pair{ts(1), ts(0)},
        std::pair{std::string("2024-05-01T10:00:07.52Z"), std::string("2024-05-01T10:00:07.5Z")},
        std::pair{std::string("2024-05-01T10:00:07.5Z"), std::string("2024-05-01T10:00:07.500Z")}}) {
    const auto result = store_->upsert_span(span_at(start, end));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), StoreError::Kind::InvalidSpan);
    EXPECT_EQ(result.error().text(), "span end must be after start");
  }
  EXPECT_EQ(RawDb(path_).scalar("SELECT count(*) FROM spans"), "0");
}

TEST_F(SpanStoreTest, UpsertWithTheSameStartKeepsTheRowAndMakesItPendingAgain) {
  const auto first = store_->upsert_span(span_at(ts(0), ts(1))).value();
  ASSERT_TRUE(store_->mark_uploaded({first}).has_value());
  const auto grown = store_->upsert_span(Span{"Browser", "new", ts(0), ts(2), true}).value();
  EXPECT_EQ(grown, (StoredSpan{first.id, "Browser", "new", ts(0), ts(2), true, false}));
  EXPECT_EQ(store_->pending_batch(10).value(), std::vector<StoredSpan>{grown});
}

TEST_F(SpanStoreTest, PendingBatchTakesTheOldestUpToTheLimit) {
  for (int i = 249; i >= 0; --i) {
    char start[40], end[40];
    std::snprintf(start, sizeof start, "2024-05-01T10:%02d:%02d.000Z", i / 60, i % 60);
    std::snprintf(end, sizeof end, "2024-05-01T10:%02d:%02d.5Z", i / 60, i % 60);
    ASSERT_TRUE(store_->upsert_span(span_at(start, end)).has_value());
  }
  const auto batch = store_->pending_batch(200).value();
  ASSERT_EQ(batch.size(), 200U);
  EXPECT_EQ(batch.front().start, "2024-05-01T10:00:00.000Z");
  EXPECT_EQ(batch.back().start, "2024-05-01T10:03:19.000Z");
  EXPECT_TRUE(std::is_sorted(batch.begin(), batch.end(), [](auto& a, auto& b) { return a.start < b.start; }));
}

TEST_F(SpanStoreTest, MarkUploadedSkipsASpanThatGrewSinceTheBatchWasRead) {
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(store_->upsert_span(span_at(ts(i), ts(i, 30))).has_value());
  const auto batch = store_->pending_batch(200).value();
  ASSERT_TRUE(store_->upsert_span(span_at(ts(2), ts(2, 45))).has_value());
  ASSERT_TRUE(store_->mark_uploaded(batch).has_value());
  const auto pending = store_->pending_batch(200).value();
  ASSERT_EQ(pending.size(), 1U);
  EXPECT_EQ(pending[0].end, ts(2, 45));
  EXPECT_EQ(store_->read_upload_cursor().value(), ts(1));
}

TEST_F(SpanStoreTest, MarkUploadedOfNothingLeavesTheCursorAlone) {
  const auto one = store_->upsert_span(span_at(ts(0), ts(1))).value();
  ASSERT_TRUE(store_->mark_uploaded({one}).has_value());
  ASSERT_TRUE(store_->mark_uploaded({}).has_value());
  EXPECT_EQ(store_->read_upload_cursor().value(), ts(0));
}

TEST_F(SpanStoreTest, AFailureInTheMiddleOfMarkingLeavesEveryRowPending) {
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(store_->upsert_span(span_at(ts(i), ts(i, 30))).has_value());
  const auto batch = store_->pending_batch(200).value();
  // The cursor write fails after the rows were updated inside the transaction.
  RawDb(path_).exec("CREATE TRIGGER refuse BEFORE INSERT ON meta BEGIN SELECT RAISE(ABORT, 'meta is locked'); END;");
  const auto result = store_->mark_uploaded(batch);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), StoreError::Kind::Database);
  EXPECT_EQ(result.error().text(), "meta is locked");
  EXPECT_EQ(store_->pending_batch(200).value().size(), 3U);
  // The connection is usable again: nothing stayed inside a transaction.
  RawDb(path_).exec("DROP TRIGGER refuse");
  EXPECT_TRUE(store_->mark_uploaded(batch).has_value());
  EXPECT_TRUE(store_->pending_batch(200).value().empty());
}

TEST_F(SpanStoreTest, SpansBetweenIsHalfOpen) {
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(store_->upsert_span(span_at(ts(i), ts(i, 30))).has_value());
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
  EXPECT_EQ(order,
            (std::vector<std::string>{"2024-05-01T10:00:33.000Z", "2024-05-01T10:00:33.05Z", "2024-05-01T10:00:33.1Z",
                                      "2024-05-01T10:00:33.114Z", "2024-05-01T12:00:40+02:00"}));
  const auto inside = store_->spans_between("2024-05-01T10:00:33.1Z", "2024-05-01T10:00:33.114Z").value();
  ASSERT_EQ(inside.size(), 1U);
  EXPECT_EQ(inside[0].start, "2024-05-01T10:00:33.1Z");
  // A start written with an offset belongs to the UTC day of its instant.
  const auto day = store_->spans_between("2024-05-01T10:00:34.000Z", "2024-05-02T00:00:00.000Z").value();
  ASSERT_EQ(day.size(), 1U);
  EXPECT_EQ(day[0].start, "2024-05-01T12:00:40+02:00");
  EXPECT_TRUE(store_->spans_between("2024-04-30T00:00:00.000Z", "2024-05-01T00:00:00.000Z").value().empty());
}

TEST_F(SpanStoreTest, ARowOfTheWrongTypeFailsTheWholeQuery) {
  ASSERT_TRUE(store_->upsert_span(span_at(ts(0), ts(1))).has_value());
  RawDb(path_).exec("INSERT INTO spans (app, title, start, end) VALUES (X'41', 't', '" + ts(2) + "', '" + ts(3) + "')");
  const auto spans = store_->spans_between(ts(0), ts(9));
  ASSERT_FALSE(spans.has_value());
  EXPECT_NE(spans.error().text().find("Invalid column type Blob"), std::string::npos) << spans.error().text();
}

TEST_F(SpanStoreTest, StoredSpanJsonHasSevenMembersInOrder) {
  const StoredSpan span{3, "a", "t", ts(0), ts(1), false, true};
  EXPECT_EQ(
      stored_span_to_json(span).dump(),
      R"({"id":3,"app":"a","title":"t","start":"2024-05-01T10:00:00.000Z","end":"2024-05-01T10:01:00.000Z","idle":false,"uploaded":true})");
}

TEST(SpanStoreOpen, DropsTheLegacyUrlColumnAndKeepsTheRows) {
  test::Sandbox sandbox;
  const auto path = sandbox / "activity.sqlite";
  {
    RawDb raw(path);
    raw.exec(
        "CREATE TABLE spans (id INTEGER PRIMARY KEY, app TEXT NOT NULL, title TEXT NOT NULL, url TEXT, "
        "start TEXT NOT NULL, end TEXT NOT NULL, idle INTEGER NOT NULL DEFAULT 0, uploaded INTEGER NOT NULL DEFAULT 0);"
        "INSERT INTO spans (app, title, url, start, end) VALUES ('a', 't', 'https://x', '" +
        ts(0) + "', '" + ts(1) + "');");
  }
  auto store = SqliteSpanStore::open(path).value();
  EXPECT_EQ(RawDb(path).scalar("SELECT count(*) FROM pragma_table_info('spans') WHERE name = 'url'"), "0");
  const auto rows = store->spans_between(ts(0), ts(9)).value();
  ASSERT_EQ(rows.size(), 1U);
  EXPECT_EQ(rows[0].app, "a");
}

TEST(SpanStoreOpen, BadFilesGiveTheirErrorAndAreLeftAsTheyWere) {
  test::Sandbox sandbox;
  const auto garbage = sandbox / "garbage.sqlite";
  std::ofstream(garbage) << std::string(4096, 'x');
  auto result = SqliteSpanStore::open(garbage);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text(), "file is not a database: " + garbage.string());
  EXPECT_EQ(std::filesystem::file_size(garbage), 4096U);

  const auto readonly = sandbox / "readonly.sqlite";
  { auto store = SqliteSpanStore::open(readonly).value(); }
  std::filesystem::permissions(readonly, std::filesystem::perms::owner_read);
  {
    test::ScopedPermissionChecks as_a_user;
    result = SqliteSpanStore::open(readonly);
  }
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().text().find("readonly"), std::string::npos);

  // A folder that cannot be created: its would-be parent is a file.
  std::ofstream(sandbox / "file") << "x";
  result = SqliteSpanStore::open(sandbox / "file" / "sub" / "activity.sqlite");
  ASSERT_FALSE(result.has_value());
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
  StoreResult<std::shared_ptr<SqliteSpanStore>> result = std::unexpected(StoreError::database(""));
  {
    test::ScopedPermissionChecks as_a_user;
    result = SqliteSpanStore::open(path);
  }
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text().rfind("cannot write the activity database (", 0), 0U) << result.error().text();
  EXPECT_TRUE(result.error().text().ends_with(": " + path.string())) << result.error().text();

  // A journal path taken by something else is the same refusal, whoever runs the test.
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
  std::filesystem::create_directory(folder / "activity.sqlite-journal");
  result = SqliteSpanStore::open(path);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().text().ends_with(": " + path.string())) << result.error().text();
}

TEST(SpanStoreOpen, AnotherProcessHoldingTheDatabaseDoesNotStopTheOpen) {
  test::Sandbox sandbox;
  const auto path = sandbox / "activity.sqlite";
  { auto store = SqliteSpanStore::open(path).value(); }
  RawDb holder(path);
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
  EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  // The journal takes the database's mode; hold a transaction open to see it.
  RawDb raw(path);
  raw.exec("BEGIN; INSERT INTO meta (key, value) VALUES ('k', 'v');");
  EXPECT_EQ(fs::status(fs::path(path.string() + "-journal")).permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
  raw.exec("ROLLBACK");

  // A database an earlier version left readable by others is tightened at the next open.
  store.reset();
  fs::permissions(path,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  store = SqliteSpanStore::open(path).value();
  EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
}  // namespace pendulite
