/*
 * Tests a cache of prepared SQLite statements against an in-memory database holding a one-column
 * table. Each test builds the cache, borrows statements with get, and uses sqlite3_next_stmt to
 * count the statements the connection holds compiled, so reuse and finalisation show up as counts.
 * TearDown destroys the cache before closing the connection. The close must then succeed, which
 * catches any statement that the cache or a borrower left prepared.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "sqlite/statement.hpp"

namespace pendulite::sqlite {
namespace {

constexpr const char* kInsert = "INSERT INTO t (v) VALUES (?1)";
constexpr const char* kSelect = "SELECT v FROM t ORDER BY v";

class StatementCacheTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
    ASSERT_TRUE(exec(db_, "CREATE TABLE t (v INTEGER)").has_value());
  }
  void TearDown() override {
    // This must come before sqlite3_close, because a connection that still has prepared statements
    // refuses to close with SQLITE_BUSY, so the cache has to finalise its statements first.
    cache_.reset();
    EXPECT_EQ(sqlite3_close(db_), SQLITE_OK) << "a statement was left unfinalised";
  }
  int compiled() const {
    int n = 0;
    // Walks the connection's list of prepared statements; passing nullptr starts the walk at the
    // first one.
    for (sqlite3_stmt* s = sqlite3_next_stmt(db_, nullptr); s != nullptr; s = sqlite3_next_stmt(db_, s)) ++n;
    return n;
  }

  sqlite3* db_ = nullptr;
  std::unique_ptr<StatementCache> cache_;
};

TEST_F(StatementCacheTest, AStatementIsCompiledOnceAndComesBackResetWithoutItsValues) {
  cache_ = std::make_unique<StatementCache>(db_);
  for (std::int64_t v : {1, 2, 3}) {
    // The SQL text is the same on each pass, and the count of 2 below shows that all three passes
    // shared one compiled INSERT.
    auto insert = cache_->get(kInsert).value();
    ASSERT_TRUE(insert.bind(1, v).has_value());
    ASSERT_TRUE(insert.execute().has_value());
  }
  {
    auto select = cache_->get(kSelect).value();
    ASSERT_TRUE(select.step().value());  // left in the middle of its rows
    EXPECT_EQ(compiled(), 2);
  }
  // Reset on return: a half-read SELECT no longer holds its read, and the next user starts afresh.
  for (sqlite3_stmt* s = sqlite3_next_stmt(db_, nullptr); s != nullptr; s = sqlite3_next_stmt(db_, s)) {
    // sqlite3_stmt_busy is nonzero for a statement that has stepped but has been neither reset nor
    // run to completion, so zero on every statement shows that the half-read SELECT was reset when
    // it was handed back.
    EXPECT_EQ(sqlite3_stmt_busy(s), 0) << sqlite3_sql(s);
  }
  {
    auto insert = cache_->get(kInsert).value();
    ASSERT_TRUE(insert.execute().has_value());  // its old value was cleared: NULL goes in
  }
  auto select = cache_->get(kSelect).value();
  ASSERT_TRUE(select.step().value());
  // ORDER BY v sorts the NULL row ahead of 1, 2 and 3, so the first row is the one inserted
  // without a bound value.
  EXPECT_TRUE(select.is_null(0));
  EXPECT_EQ(compiled(), 2);
}

TEST_F(StatementCacheTest, TheSameStatementAskedForWhileLentIsAnIndependentCopy) {
  cache_ = std::make_unique<StatementCache>(db_);
  ASSERT_TRUE(exec(db_, "INSERT INTO t (v) VALUES (1), (2)").has_value());
  auto outer = cache_->get(kSelect).value();
  ASSERT_TRUE(outer.step().value());
  {
    // This is asked for while outer is still out, so the cache compiles a second copy rather than
    // handing over the statement that outer is stepping.
    auto inner = cache_->get(kSelect).value();
    ASSERT_TRUE(inner.step().value());
    EXPECT_EQ(inner.integer(0).value(), 1);
    EXPECT_EQ(compiled(), 2);
  }
  EXPECT_EQ(compiled(), 1) << "the copy is finalised when its user is done";
  ASSERT_TRUE(outer.step().value());
  EXPECT_EQ(outer.integer(0).value(), 2) << "the lent one kept its place";
}

TEST_F(StatementCacheTest, AnSqlErrorComesBackAsTheConnectionsText) {
  cache_ = std::make_unique<StatementCache>(db_);
  auto bad = cache_->get("SELECT nope FROM t");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "no such column: nope");
}

}  // namespace
}  // namespace pendulite::sqlite
