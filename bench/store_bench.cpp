// Span store write path and timestamp text, each against a baseline in the same run:
// upsert_span against the same two statements through the bare SQLite C API on the same kind of file.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>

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

void BM_UpsertSpan_RawSqlite(benchmark::State& state) {
  const auto path = fresh_file("pendulite-bench-raw.sqlite");
  { auto schema_only = SqliteSpanStore::open(path).value(); }
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  std::uint64_t ms = 1'714'557'600'000;
  for (auto _ : state) {
    const std::string start = format_timestamp(ms), end = format_timestamp(ms + 5000);
    ms += 5000;
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, kUpsert, -1, &insert, nullptr);
    sqlite3_bind_text(insert, 1, "Firefox", -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, "Pull request #42 - review", -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 3, start.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 4, end.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(insert, 5, 0);
    sqlite3_step(insert);
    sqlite3_finalize(insert);
    sqlite3_stmt* read = nullptr;
    sqlite3_prepare_v2(db, kReadBack, -1, &read, nullptr);
    sqlite3_bind_text(read, 1, start.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(read) == SQLITE_ROW) {
      std::string app(reinterpret_cast<const char*>(sqlite3_column_text(read, 1)));
      std::string title(reinterpret_cast<const char*>(sqlite3_column_text(read, 2)));
      benchmark::DoNotOptimize(app);
      benchmark::DoNotOptimize(title);
    }
    sqlite3_finalize(read);
  }
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations());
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
BENCHMARK(BM_FormatTimestamp);
BENCHMARK(BM_ParseTimestamp);
BENCHMARK_MAIN();
