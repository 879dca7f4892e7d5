// Span store write path and timestamp text, each against a baseline in the same run:
// upsert_span against the same two statements through the bare SQLite C API on the same kind of file,
// and the read of a 12-hour day's spans against the same statement.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sqlite/span_sql.hpp"
#include "sqlite/sqlite_span_store.hpp"
#include "store/timestamp.hpp"

namespace {

using namespace pendulite;

std::filesystem::path fresh_file(const char* name) {
  auto path = std::filesystem::temp_directory_path() / name;
  std::filesystem::remove(path);
  std::filesystem::remove(path.string() + "-journal");
  return path;
}

// Each iteration writes a new span: an insert and its read-back, as the capture does.
void BM_UpsertSpan_Store(benchmark::State& state) {
  const auto path = fresh_file("pendulite-bench-store.sqlite");
  auto store = SqliteSpanStore::open(path).value();
  std::uint64_t ms = 1'714'557'600'000;
  for (auto _ : state) {
    Span span{"Firefox", "Pull request #42 - review", format_timestamp(ms), format_timestamp(ms + 5000), false};
    ms += 5000;
    benchmark::DoNotOptimize(store->upsert_span(span));
  }
  state.SetItemsProcessed(state.iterations());
}

using span_sql::kReadBack;
using span_sql::kUpsert;

// The same statements through the bare API, each compiled once, as the store keeps them.
void BM_UpsertSpan_RawSqlite(benchmark::State& state) {
  const auto path = fresh_file("pendulite-bench-raw.sqlite");
  { auto schema_only = SqliteSpanStore::open(path).value(); }
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, kUpsert, -1, &insert, nullptr);
  sqlite3_stmt* read = nullptr;
  sqlite3_prepare_v2(db, kReadBack, -1, &read, nullptr);
  std::uint64_t ms = 1'714'557'600'000;
  for (auto _ : state) {
    const std::string start = format_timestamp(ms), end = format_timestamp(ms + 5000);
    ms += 5000;
    sqlite3_bind_text(insert, 1, "Firefox", -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, "Pull request #42 - review", -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 3, start.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 4, end.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(insert, 5, 0);
    sqlite3_step(insert);
    sqlite3_reset(insert);
    sqlite3_bind_text(read, 1, start.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(read) == SQLITE_ROW) {
      std::string app(reinterpret_cast<const char*>(sqlite3_column_text(read, 1)));
      std::string title(reinterpret_cast<const char*>(sqlite3_column_text(read, 2)));
      benchmark::DoNotOptimize(app);
      benchmark::DoNotOptimize(title);
    }
    sqlite3_reset(read);
  }
  sqlite3_finalize(insert);
  sqlite3_finalize(read);
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations());
}

// What the half-minute's presence check reads at the end of a 12-hour day with a title every 5 s:
// 8,640 spans.
constexpr std::uint64_t kDayStart = 1'714'550'400'000;
constexpr int kDaySpans = 8640;

std::filesystem::path day_file(const char* name) {
  const auto path = fresh_file(name);
  auto store = SqliteSpanStore::open(path).value();
  std::vector<Span> spans;
  for (int i = 0; i < kDaySpans; ++i) {
    const std::uint64_t ms = kDayStart + 5000ULL * static_cast<std::uint64_t>(i);
    spans.push_back({"Code", "main.cpp - pendulite - Visual Studio Code " + std::to_string(i), format_timestamp(ms),
                     format_timestamp(ms + 5000), false});
  }
  (void)store->upsert_spans(spans);
  return path;
}

void BM_TwelveHours_Store(benchmark::State& state) {
  auto store = SqliteSpanStore::open(day_file("pendulite-bench-day.sqlite")).value();
  const std::string from = format_timestamp(kDayStart), to = format_timestamp(kDayStart + 43'200'000);
  for (auto _ : state) benchmark::DoNotOptimize(store->spans_between(from, to));
}

// What the presence check reads of the same day now: the latest page of the run that ends now (the run
// is long: one page of it) and the last active span.
void BM_TwelveHours_PresenceReads(benchmark::State& state) {
  auto store = SqliteSpanStore::open(day_file("pendulite-bench-day-presence.sqlite")).value();
  const std::string from = format_timestamp(kDayStart), to = format_timestamp(kDayStart + 43'200'000);
  for (auto _ : state) {
    benchmark::DoNotOptimize(store->newest_between(from, to, std::nullopt, 64));
    benchmark::DoNotOptimize(store->last_active_between(from, to, {}));
  }
}

// The same statement through the bare API, its rows read and dropped.
void BM_TwelveHours_RawSqlite(benchmark::State& state) {
  const auto path = day_file("pendulite-bench-day-raw.sqlite");
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(db, span_sql::kBetween, -1, &select, nullptr);
  const std::string from = format_timestamp(kDayStart), to = format_timestamp(kDayStart + 43'200'000);
  for (auto _ : state) {
    sqlite3_bind_text(select, 1, from.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(select, 2, to.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(select, 3, "2024-04-30", -1, SQLITE_STATIC);
    sqlite3_bind_text(select, 4, "2024-05-03", -1, SQLITE_STATIC);
    int rows = 0;
    while (sqlite3_step(select) == SQLITE_ROW) ++rows;
    benchmark::DoNotOptimize(rows);
    sqlite3_reset(select);
  }
  sqlite3_finalize(select);
  sqlite3_close(db);
}

void BM_FormatTimestamp(benchmark::State& state) {
  std::uint64_t ms = 1'714'557'607'520;
  for (auto _ : state) benchmark::DoNotOptimize(format_timestamp(ms++));
}

void BM_ParseTimestamp(benchmark::State& state) {
  const std::string text = "2024-05-01T10:00:07.52Z";
  for (auto _ : state) benchmark::DoNotOptimize(parse_timestamp_ms(text));
}

}  // namespace

BENCHMARK(BM_UpsertSpan_Store)->Unit(benchmark::kMicrosecond)->MinTime(3.0);
BENCHMARK(BM_UpsertSpan_RawSqlite)->Unit(benchmark::kMicrosecond)->MinTime(3.0);
BENCHMARK(BM_TwelveHours_Store)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TwelveHours_RawSqlite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TwelveHours_PresenceReads)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FormatTimestamp);
BENCHMARK(BM_ParseTimestamp);
BENCHMARK_MAIN();
