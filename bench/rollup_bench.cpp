// roll_up_and_prune over 1,000,000 uploaded spans older than the cutoff, against the same roll-up
// written as one INSERT ... SELECT ... GROUP BY plus DELETE. Each variant runs in a child process on
// its own copy of the same file, so the peak resident size is that variant's alone.
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "sqlite/sqlite_span_store.hpp"
#include "store/timestamp.hpp"

namespace {

using namespace pendulite;
// Every template row is uploaded, so each row older than the cutoff is eligible for roll-up and
// deletion.
constexpr int kSpans = 1'000'000;
// A fixed now gives the same cutoff on every run. The literal in kSqlRollup is the date 180 days
// before it, which the printed cutoff lets one check.
constexpr const char* kNow = "2025-06-01T00:00:00.000Z";

void build_template(const std::filesystem::path& path) {
  { auto store = SqliteSpanStore::open(path).value(); }
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  // One transaction wraps the million inserts, so they commit once rather than each on its own.
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO spans (app, title, start, end, idle, uploaded) VALUES (?1, 't', ?2, ?3, ?4, 1)",
                     -1, &insert, nullptr);
  const char* apps[] = {"Firefox", "Code", "Terminal", "Thunderbird", "Slack", "LibreOffice"};
  std::uint64_t ms = 1'672'531'200'000;  // 2023-01-01, spread over about 290 days
  for (int i = 0; i < kSpans; ++i) {
    // Each span lasts 20 s plus i % 7 seconds: i = 9 gives 22 s.
    const std::string start = format_timestamp(ms), end = format_timestamp(ms + 20'000 + (i % 7) * 1000);
    // The app names are literals that outlive the statement, hence SQLITE_STATIC; the timestamp
    // strings die with the iteration, hence SQLITE_TRANSIENT.
    sqlite3_bind_text(insert, 1, apps[i % 6], -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 2, start.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 3, end.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(insert, 4, i % 5 == 0 ? 1 : 0);
    sqlite3_step(insert);
    sqlite3_reset(insert);
    ms += 25'000;
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

// Rows are grouped by the day prefix of start and by app. Each span's length is taken in whole
// milliseconds from julianday and divided by 1000 before summing, so 23,000 ms adds 23. A daily
// row already present for that day and app is added to, not replaced.
constexpr const char* kSqlRollup = R"(
  BEGIN DEFERRED;
  INSERT INTO daily (day, app, duration_s, idle_duration_s)
    SELECT substr(start, 1, 10), app,
           sum(CAST((julianday(end) - julianday(start)) * 86400000 AS INTEGER) / 1000),
           sum(CASE WHEN idle != 0 THEN CAST((julianday(end) - julianday(start)) * 86400000 AS INTEGER) / 1000 ELSE 0 END)
    FROM spans WHERE start < '2024-12-03T00:00:00.000Z' AND uploaded = 1 GROUP BY 1, 2
    ON CONFLICT(day, app) DO UPDATE SET
      duration_s = daily.duration_s + excluded.duration_s,
      idle_duration_s = daily.idle_duration_s + excluded.idle_duration_s;
  DELETE FROM spans WHERE start < '2024-12-03T00:00:00.000Z' AND uploaded = 1;
  COMMIT;)";

// Holds the wall time of one variant's work and the child's peak resident size, which Linux
// reports in kilobytes.
struct Measure {
  double seconds;
  long peak_kb;
};

// Runs work in a forked child, which sends its Measure back through the pipe. The parent blocks in
// read until it arrives, then reaps the child. A failed pipe gives {0, 0}.
template <class Work>
Measure in_child(Work&& work) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {0, 0};
  const pid_t pid = fork();
  if (pid == 0) {
    const auto begin = std::chrono::steady_clock::now();
    work();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    Measure m{seconds, usage.ru_maxrss};
    (void)!write(pipe_fds[1], &m, sizeof m);
    // _exit ends the child without running exit handlers or the destructors of state copied from
    // the parent.
    _exit(0);
  }
  Measure m{0, 0};
  (void)!read(pipe_fds[0], &m, sizeof m);
  waitpid(pid, nullptr, 0);
  close(pipe_fds[0]);
  close(pipe_fds[1]);
  return m;
}

}  // namespace

int main() {
  const auto dir = std::filesystem::temp_directory_path() / "pendulite-rollup-bench";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const auto template_path = dir / "template.sqlite";
  std::printf("building %d uploaded spans...\n", kSpans);
  build_template(template_path);
  const auto cutoff = days_before(kNow, 180).value();
  std::printf("cutoff %s\n", cutoff.c_str());

  const auto store_path = dir / "store.sqlite", sql_path = dir / "sql.sqlite";
  // Two copies of one template let both variants start from identical rows, and neither sees the
  // other's deletions.
  std::filesystem::copy_file(template_path, store_path);
  std::filesystem::copy_file(template_path, sql_path);

  // A child that does nothing: its peak is the floor each child starts from, against which to read
  // the other two.
  const Measure baseline_idle = in_child([] {});
  const Measure store = in_child([&] {
    auto opened = SqliteSpanStore::open(store_path).value();
    const auto counts = opened->roll_up_and_prune(kNow).value();
    std::printf("store: rolled up %llu, deleted %llu\n", static_cast<unsigned long long>(counts.rolled_up),
                static_cast<unsigned long long>(counts.deleted));
  });
  const Measure sql = in_child([&] {
    sqlite3* db = nullptr;
    sqlite3_open(sql_path.c_str(), &db);
    char* error = nullptr;
    if (sqlite3_exec(db, kSqlRollup, nullptr, nullptr, &error) != SQLITE_OK) std::printf("sql error: %s\n", error);
    // sqlite3_changes counts the rows of the last INSERT, UPDATE or DELETE to finish, here the
    // DELETE; COMMIT does not change it.
    std::printf("sql: deleted %d\n", sqlite3_changes(db));
    sqlite3_close(db);
  });
  std::printf("roll_up_and_prune: %.2f s, peak %ld kB\n", store.seconds, store.peak_kb);
  std::printf("INSERT..SELECT..GROUP BY + DELETE: %.2f s, peak %ld kB\n", sql.seconds, sql.peak_kb);
  std::printf("empty child: peak %ld kB\n", baseline_idle.peak_kb);
  // A ratio above 1 means the store is slower: 3.0 s against 1.5 s prints 2.00.
  std::printf("time ratio store/sql: %.2f\n", store.seconds / sql.seconds);
  std::printf("peak memory ratio store/sql: %.2f\n",
              static_cast<double>(store.peak_kb) / static_cast<double>(sql.peak_kb));
  std::filesystem::remove_all(dir);
  return 0;
}
