#include "sqlite/sqlite_span_store.hpp"

#include <limits>
#include <map>
#include <utility>

#include <sqlite3.h>
#include <nlohmann/json.hpp>

#include "fs/private_path.hpp"
#include "sqlite/span_sql.hpp"
#include "sqlite/statement.hpp"
#include "store/timestamp.hpp"

namespace pendulite {
namespace {

using sqlite::Statement;
using namespace span_sql;

constexpr const char* kNoRows = "Query returned no rows";

// Turns std::expected<T, std::string> into a StoreResult with the Database variant.
// var names the variable it declares, so it cannot be put in parentheses.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define PENDULITE_TRY(var, expr) \
  auto var = (expr);             \
  if (!var) return std::unexpected(StoreError::database(std::move(var).error()))
// NOLINTEND(bugprone-macro-parentheses)

std::expected<StoredSpan, std::string> read_stored(const Statement& stmt) {
  StoredSpan out;
  auto id = stmt.integer(0);
  if (!id) return std::unexpected(id.error());
  out.id = *id;
  std::string* texts[] = {&out.app, &out.title, &out.start, &out.end};
  for (int i = 0; i < 4; ++i) {
    auto value = stmt.text(i + 1);
    if (!value) return std::unexpected(value.error());
    *texts[i] = std::move(*value);
  }
  auto idle = stmt.integer(5);
  if (!idle) return std::unexpected(idle.error());
  auto uploaded = stmt.integer(6);
  if (!uploaded) return std::unexpected(uploaded.error());
  out.idle = *idle != 0;
  out.uploaded = *uploaded != 0;
  return out;
}

std::expected<std::vector<StoredSpan>, std::string> read_all(Statement& stmt) {
  std::vector<StoredSpan> rows;
  while (true) {
    auto more = stmt.step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return rows;
    auto row = read_stored(stmt);
    if (!row) return std::unexpected(row.error());
    rows.push_back(std::move(*row));
  }
}

// Ends a transaction that failed part-way. SQLite may already have rolled back by itself.
void roll_back(sqlite3* db) {
  if (sqlite3_get_autocommit(db) == 0) {
    (void)sqlite::exec(db, "ROLLBACK");
  }
}

template <class Body>
auto in_transaction(sqlite3* db, Body&& body) -> decltype(body()) {
  if (auto begun = sqlite::exec(db, "BEGIN DEFERRED"); !begun) {
    return std::unexpected(StoreError::database(begun.error()));
  }
  auto result = body();
  if (!result) {
    roll_back(db);
    return result;
  }
  if (auto committed = sqlite::exec(db, "COMMIT"); !committed) {
    roll_back(db);
    return std::unexpected(StoreError::database(committed.error()));
  }
  return result;
}

std::int64_t clamped_difference(std::int64_t end, std::int64_t start) {
  std::int64_t diff = 0;
  if (__builtin_sub_overflow(end, start, &diff)) {
    return end > start ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return diff;
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) {
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return sum;
}

bool is_busy(sqlite3* db) { return (sqlite3_extended_errcode(db) & 0xFF) == SQLITE_BUSY; }

// An existing database opens without writing anything, so a folder that refuses the journal (full,
// read-only, not ours) would only show at the first span, and capture would be lost silently from
// then on. A database that another process holds right now is no such fault: capture keeps its
// spans until the holder lets go.
// The rollback journal is written as soon as a page changes, so one write that is rolled back proves
// it. The write-ahead log is only written at commit, so there the check commits a write that undoes
// itself: the file's content stays as it was, but the log has taken a frame.
std::expected<void, std::string> prove_writable(sqlite3* db, bool wal) {
  // No waiting for a holder here: start-up would stand still for the whole busy time-out.
  sqlite3_busy_timeout(db, 0);
  struct RestoreTimeout {
    sqlite3* db;
    ~RestoreTimeout() { sqlite3_busy_timeout(db, 5000); }
  } restore{db};
  if (auto begun = sqlite::exec(db, "BEGIN IMMEDIATE"); !begun) {
    if (is_busy(db)) return {};
    return std::unexpected(begun.error());
  }
  auto wrote = sqlite::exec(db, kWriteCheck);
  if (wrote && wal) {
    wrote = sqlite::exec(db, kWriteCheckUndo);
    if (wrote) wrote = sqlite::exec(db, "COMMIT");
  }
  if (!wrote && is_busy(db)) wrote = {};
  roll_back(db);
  return wrote;
}

// The write-ahead log costs one sync per commit where the rollback journal costs four, with the same
// promise under synchronous=FULL: a commit that returned survives a power cut. It needs shared memory
// beside the file, which some network file systems cannot give; SQLite then keeps the rollback
// journal, and so do we.
// The log is folded back into the database every 1000 pages (SQLite's automatic checkpoint) and cut
// back to 4 MiB when that happens, so it stays at most a few MiB beyond one transaction's size.
JournalMode use_write_ahead_log(sqlite3* db) {
  JournalMode mode = JournalMode::RollbackRefused;
  {
    // Changing the mode needs the file to itself; a holder is not waited for (see prove_writable).
    sqlite3_busy_timeout(db, 0);
    auto answer = Statement::prepare(db, "PRAGMA journal_mode=WAL");
    if (answer) {
      auto row = answer->step();
      if (!row && is_busy(db)) {
        mode = JournalMode::RollbackBusy;
      } else if (row && *row) {
        auto text = answer->text(0);
        if (text && *text == "wal") mode = JournalMode::WriteAheadLog;
      }
    }
    sqlite3_busy_timeout(db, 5000);
  }
  return mode;
}

}  // namespace

nlohmann::ordered_json stored_span_to_json(const StoredSpan& span) {
  nlohmann::ordered_json out;
  out["id"] = span.id;
  out["app"] = span.app;
  out["title"] = span.title;
  out["start"] = span.start;
  out["end"] = span.end;
  out["idle"] = span.idle;
  out["uploaded"] = span.uploaded;
  return out;
}

StoreResult<std::shared_ptr<SqliteSpanStore>> SqliteSpanStore::open(const std::filesystem::path& path) {
  // Every error at open names the file, so the one line start-up prints says where to look.
  const auto failed = [&path](const std::string& text) {
    return std::unexpected(StoreError::database(text + ": " + path.string()));
  };
  if (path.has_parent_path()) {
    if (auto folder = create_private_folder(path.parent_path()); !folder) {
      return std::unexpected(StoreError::database(folder.error()));
    }
  }
  // Created owner-only before SQLite sees it: SQLite would make it 0644, and its journal copies the mode.
  if (auto file = create_private_file(path); !file) return std::unexpected(StoreError::database(file.error()));
  sqlite3* db = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  // SQLite takes UTF-8 file names everywhere (on Windows too, where the path's own form is UTF-16).
  const std::string name = path.string();
  const int rc = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
  // Owned from here on, so every early return below closes the connection.
  std::shared_ptr<SqliteSpanStore> store(new SqliteSpanStore(db));
  if (rc != SQLITE_OK) {
    return failed(db != nullptr ? sqlite::error_text(db) : sqlite3_errstr(rc));
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, 5000);
  // Where the log's files cannot be made beside a database in that mode, SQLite opens it read-only;
  // the first statement says so.
  const auto failed_write = [&failed, db](const std::string& text) {
    if ((sqlite3_extended_errcode(db) & 0xFF) == SQLITE_READONLY) {
      return failed("cannot write the activity database (" + text + ")");
    }
    return failed(text);
  };
  // SQLite quietly falls back to read-only on a write-protected file; every capture would then be
  // lost one write at a time, so refuse it here where start-up can say so.
  if (sqlite3_db_readonly(db, "main") == 1) {
    return failed("cannot write the activity database (attempt to write a readonly database)");
  }
  store->journal_mode_ = use_write_ahead_log(db);
  const bool wal = store->journal_mode_ == JournalMode::WriteAheadLog;
  for (const char* pragma : {"PRAGMA synchronous=FULL", "PRAGMA journal_size_limit=4194304"}) {
    if (auto ok = sqlite::exec(db, pragma); !ok) return failed_write(ok.error());
  }
  if (auto ok = sqlite::exec(db, kSchema); !ok) return failed_write(ok.error());

  std::int64_t legacy = 0;
  {
    // Finalised before the drop: VACUUM refuses to run beside an open statement.
    auto check = Statement::prepare(db, kLegacyColumnCheck);
    if (!check) return failed(check.error());
    auto has_row = check->step();
    if (!has_row) return failed(has_row.error());
    if (*has_row) {
      auto count = check->integer(0);
      if (!count) return failed(count.error());
      legacy = *count;
    }
  }
  if (legacy >= 1) {
    if (auto ok = sqlite::exec(db, kLegacyColumnDrop); !ok) return failed(ok.error());
  }
  if (auto writable = prove_writable(db, wal); !writable) {
    return failed("cannot write the activity database (" + writable.error() + ")");
  }
  return store;
}

SqliteSpanStore::~SqliteSpanStore() {
  statements_.clear();
  sqlite3_close_v2(db_);
}

void SqliteSpanStore::release_memory() {
  std::lock_guard<std::mutex> hold(mutex_);
  (void)sqlite3_db_release_memory(db_);
}

StoreResult<StoredSpan> SqliteSpanStore::upsert_span(const Span& span) {
  if (!timestamp_after(span.end, span.start)) return std::unexpected(StoreError::invalid_span());
  std::lock_guard<std::mutex> hold(mutex_);
  {
    PENDULITE_TRY(insert, statements_.get(kUpsert));
    for (auto ok : {insert->bind(1, span.app), insert->bind(2, span.title), insert->bind(3, span.start),
                    insert->bind(4, span.end), insert->bind(5, std::int64_t{span.idle ? 1 : 0})}) {
      if (!ok) return std::unexpected(StoreError::database(ok.error()));
    }
    PENDULITE_TRY(done, insert->execute());
  }
  PENDULITE_TRY(read, statements_.get(kReadBack));
  PENDULITE_TRY(bound, read->bind(1, span.start));
  PENDULITE_TRY(row, read->step());
  if (!*row) return std::unexpected(StoreError::database(kNoRows));
  PENDULITE_TRY(stored, read_stored(*read));
  return std::move(*stored);
}

StoreResult<void> SqliteSpanStore::upsert_spans(std::span<const Span> spans) {
  std::lock_guard<std::mutex> hold(mutex_);
  return in_transaction(db_, [&]() -> StoreResult<void> {
    PENDULITE_TRY(insert, statements_.get(kUpsert));
    for (const Span& span : spans) {
      if (!timestamp_after(span.end, span.start)) continue;
      for (auto ok : {insert->bind(1, span.app), insert->bind(2, span.title), insert->bind(3, span.start),
                      insert->bind(4, span.end), insert->bind(5, std::int64_t{span.idle ? 1 : 0})}) {
        if (!ok) return std::unexpected(StoreError::database(ok.error()));
      }
      PENDULITE_TRY(done, insert->execute());
      PENDULITE_TRY(reset, insert->reset());
    }
    return {};
  });
}

StoreResult<std::vector<StoredSpan>> SqliteSpanStore::pending_batch(std::int64_t limit) {
  std::lock_guard<std::mutex> hold(mutex_);
  PENDULITE_TRY(stmt, statements_.get(kPending));
  PENDULITE_TRY(bound, stmt->bind(1, limit));
  PENDULITE_TRY(rows, read_all(*stmt));
  return std::move(*rows);
}

StoreResult<void> SqliteSpanStore::mark_uploaded(const std::vector<StoredSpan>& batch) {
  if (batch.empty()) return {};
  std::lock_guard<std::mutex> hold(mutex_);
  return in_transaction(db_, [&]() -> StoreResult<void> {
    PENDULITE_TRY(mark, statements_.get(kMark));
    for (const auto& span : batch) {
      // The end it had when read: a span that has grown since is left pending and sent again.
      PENDULITE_TRY(a, mark->bind(1, span.id));
      PENDULITE_TRY(b, mark->bind(2, span.end));
      PENDULITE_TRY(done, mark->execute());
      PENDULITE_TRY(reset, mark->reset());
    }
    PENDULITE_TRY(max, statements_.get(kMaxUploaded));
    PENDULITE_TRY(row, max->step());
    if (*row && !max->is_null(0)) {
      PENDULITE_TRY(cursor, max->text(0));
      PENDULITE_TRY(write, statements_.get(kWriteCursor));
      PENDULITE_TRY(bound, write->bind(1, *cursor));
      PENDULITE_TRY(done, write->execute());
    }
    return {};
  });
}

namespace {

// The dates a day wider on each side of [from, to) that let the start index narrow a range of instants
// before each row's instant is compared (?3 and ?4 of the range statements); nothing when a bound is no
// timestamp, and the range is then compared as text.
struct DateBounds {
  std::string from;
  std::string to;
};

std::optional<DateBounds> date_bounds(const std::string& from, const std::string& to) {
  const std::optional<std::string> wide_from = days_before(from, 1);
  const std::optional<std::string> wide_to = days_before(to, -2);
  if (!wide_from || !wide_to) return std::nullopt;
  return DateBounds{std::string(date_part(*wide_from)), std::string(date_part(*wide_to))};
}

// ?1 to ?4 of a statement over a range of instants.
std::expected<void, std::string> bind_range(Statement& stmt, const std::string& from, const std::string& to,
                                            const DateBounds& dates) {
  for (auto ok : {stmt.bind(1, from), stmt.bind(2, to), stmt.bind(3, dates.from), stmt.bind(4, dates.to)}) {
    if (!ok) return ok;
  }
  return {};
}

}  // namespace

StoreResult<std::vector<StoredSpan>> SqliteSpanStore::spans_between(const std::string& from, const std::string& to) {
  const std::optional<DateBounds> dates = date_bounds(from, to);
  std::lock_guard<std::mutex> hold(mutex_);
  PENDULITE_TRY(stmt, statements_.get(dates ? kBetween : kBetweenText));
  if (dates) {
    PENDULITE_TRY(bound, bind_range(*stmt, from, to, *dates));
  } else {
    PENDULITE_TRY(a, stmt->bind(1, from));
    PENDULITE_TRY(b, stmt->bind(2, to));
  }
  PENDULITE_TRY(rows, read_all(*stmt));
  return std::move(*rows);
}

StoreResult<std::vector<StoredSpan>> SqliteSpanStore::newest_between(const std::string& from, const std::string& to,
                                                                     const std::optional<std::string>& below,
                                                                     std::int64_t limit) {
  const std::optional<DateBounds> dates = date_bounds(from, to);
  // Bounds that are no timestamps are compared as text, which only the whole range's read does.
  if (!dates) return SpanStore::newest_between(from, to, below, limit);
  std::lock_guard<std::mutex> hold(mutex_);
  PENDULITE_TRY(stmt, statements_.get(kBetweenNewestFirst));
  PENDULITE_TRY(bound, bind_range(*stmt, from, to, *dates));
  // Without a bound of its own, the range's own upper bound on the text.
  PENDULITE_TRY(e, stmt->bind(5, below ? *below : dates->to));
  PENDULITE_TRY(f, stmt->bind(6, limit));
  PENDULITE_TRY(rows, read_all(*stmt));
  return std::move(*rows);
}

StoreResult<std::optional<StoredSpan>> SqliteSpanStore::last_active_between(const std::string& from,
                                                                            const std::string& to,
                                                                            const std::vector<std::string>& except) {
  const std::optional<DateBounds> dates = date_bounds(from, to);
  if (!dates) return SpanStore::last_active_between(from, to, except);
  std::lock_guard<std::mutex> hold(mutex_);
  PENDULITE_TRY(stmt, statements_.get(kLastActive));
  PENDULITE_TRY(bound, bind_range(*stmt, from, to, *dates));
  PENDULITE_TRY(e,
                stmt->bind(5, nlohmann::json(except).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
  PENDULITE_TRY(row, stmt->step());
  if (!*row) return std::optional<StoredSpan>{};
  PENDULITE_TRY(span, read_stored(*stmt));
  return std::optional<StoredSpan>(std::move(*span));
}

StoreResult<RollupCounts> SqliteSpanStore::roll_up_and_prune(const std::string& now) {
  const std::string cutoff = days_before(now, 180).value_or(now);
  std::lock_guard<std::mutex> hold(mutex_);
  return in_transaction(db_, [&]() -> StoreResult<RollupCounts> {
    // Every selected row is read before the first write. Rows are folded per (day, app) as they are
    // read, so a year of spans costs a few kilobytes rather than a copy of each row; the totals
    // written are the same sums the row-by-row accumulation would reach.
    std::map<std::pair<std::string, std::string>, std::pair<std::int64_t, std::int64_t>> totals;
    RollupCounts counts;
    {
      PENDULITE_TRY(select, statements_.get(kRollupSelect));
      PENDULITE_TRY(bound, select->bind(1, cutoff));
      while (true) {
        PENDULITE_TRY(more, select->step());
        if (!*more) break;
        PENDULITE_TRY(start, select->text(0));
        PENDULITE_TRY(app, select->text(1));
        PENDULITE_TRY(end, select->text(2));
        PENDULITE_TRY(idle, select->integer(3));
        const auto start_ms = parse_timestamp_ms_signed(*start);
        const auto end_ms = parse_timestamp_ms_signed(*end);
        const std::int64_t duration = start_ms && end_ms ? clamped_difference(*end_ms, *start_ms) / 1000 : 0;
        auto& [sum, idle_sum] = totals[{std::string(date_part(*start)), std::move(*app)}];
        sum = saturating_add(sum, duration);
        idle_sum = saturating_add(idle_sum, *idle != 0 ? duration : 0);
        ++counts.rolled_up;
      }
    }
    if (counts.rolled_up == 0) return RollupCounts{};

    PENDULITE_TRY(accumulate, statements_.get(kRollupAccumulate));
    for (const auto& [key, sums] : totals) {
      PENDULITE_TRY(a, accumulate->bind(1, key.first));
      PENDULITE_TRY(b, accumulate->bind(2, key.second));
      PENDULITE_TRY(c, accumulate->bind(3, sums.first));
      PENDULITE_TRY(d, accumulate->bind(4, sums.second));
      PENDULITE_TRY(done, accumulate->execute());
      PENDULITE_TRY(reset, accumulate->reset());
    }
    PENDULITE_TRY(prune, statements_.get(kRollupDelete));
    PENDULITE_TRY(bound, prune->bind(1, cutoff));
    PENDULITE_TRY(done, prune->execute());
    counts.deleted = static_cast<std::uint64_t>(prune->changes());
    return counts;
  });
}

StoreResult<std::vector<DailyTotal>> SqliteSpanStore::daily_between(const std::string& from, const std::string& to) {
  std::lock_guard<std::mutex> hold(mutex_);
  PENDULITE_TRY(stmt, statements_.get(kDailyBetween));
  PENDULITE_TRY(a, stmt->bind(1, from));
  PENDULITE_TRY(b, stmt->bind(2, to));
  std::vector<DailyTotal> totals;
  while (true) {
    PENDULITE_TRY(more, stmt->step());
    if (!*more) return totals;
    PENDULITE_TRY(day, stmt->text(0));
    PENDULITE_TRY(app, stmt->text(1));
    PENDULITE_TRY(duration, stmt->integer(2));
    PENDULITE_TRY(idle, stmt->integer(3));
    totals.push_back({std::move(*day), std::move(*app), *duration, *idle});
  }
}

StoreResult<std::int64_t> SqliteSpanStore::count_pending() {
  std::lock_guard<std::mutex> hold(mutex_);
  // Every row written, marked or deleted through this connection moves the counter, rolled back or not.
  const std::int64_t changes = sqlite3_total_changes64(db_);
  if (pending_counted_ && pending_counted_->first == changes) return pending_counted_->second;
  PENDULITE_TRY(stmt, statements_.get(kCountPending));
  PENDULITE_TRY(row, stmt->step());
  std::int64_t counted = 0;
  if (*row) {
    PENDULITE_TRY(count, stmt->integer(0));
    counted = *count;
  }
  pending_counted_.emplace(changes, counted);
  return counted;
}

StoreResult<std::optional<std::string>> SqliteSpanStore::read_upload_cursor() {
  std::lock_guard<std::mutex> hold(mutex_);
  PENDULITE_TRY(stmt, statements_.get(kReadCursor));
  PENDULITE_TRY(row, stmt->step());
  if (!*row) return std::optional<std::string>{};
  PENDULITE_TRY(value, stmt->text(0));
  return std::optional<std::string>(std::move(*value));
}

}  // namespace pendulite
