// One upload attempt of a 200-span batch (read the batch, build the body, send, mark) against a bare
// libcurl POST of the same prebuilt body, with the same headers, to the same stand-in service in
// the same process. Both open a new connection per request, as the stand-in closes each one.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "http/curl_http_client.hpp"
#include "sqlite/sqlite_span_store.hpp"
#include "standin/standin.hpp"
#include "store/timestamp.hpp"
#include "upload/upload.hpp"

namespace {

using namespace pendulite;

constexpr std::uint64_t kT0 = 1'714'557'600'000;

struct Bench {
  Bench() {
    standin::Options options;
    options.keep_records = false;
    server = std::make_unique<standin::Server>(options);
    (void)server->start();
    token = server->issue_tokens().access_token;
    // PENDULITE_BENCH_DIR=/dev/shm takes the disk's flush out of the measurement.
    const char* dir = std::getenv("PENDULITE_BENCH_DIR");
    path = (dir != nullptr ? std::filesystem::path(dir) : std::filesystem::temp_directory_path()) /
           "pendulite-bench-upload.sqlite";
    std::filesystem::remove(path);
    store = SqliteSpanStore::open(path).value();
    for (std::uint64_t i = 0; i < 200; ++i) {
      const std::uint64_t start = kT0 + i * 10'000;
      (void)store->upsert_span(Span{"Firefox", "Pull request #" + std::to_string(i) + " - review \"upload\" - GitHub",
                                    format_timestamp(start), format_timestamp(start + 9'000), i % 7 == 0});
    }
    sqlite3_open(path.c_str(), &side);
  }
  ~Bench() {
    sqlite3_close(side);
    server->stop();
  }
  // The batch goes back to pending between attempts, outside the timed part.
  void make_pending() { sqlite3_exec(side, "UPDATE spans SET uploaded = 0", nullptr, nullptr, nullptr); }

  std::unique_ptr<standin::Server> server;
  std::string token;
  std::filesystem::path path;
  std::shared_ptr<SqliteSpanStore> store;
  sqlite3* side = nullptr;
};

Bench& bench() {
  static Bench instance;
  return instance;
}

void BM_UploadAttempt200(benchmark::State& state) {
  Bench& b = bench();
  CurlHttpClient http;
  for (auto _ : state) {
    state.PauseTiming();
    b.make_pending();
    UploadState upload;
    state.ResumeTiming();
    const auto outcome = upload_once(http, *b.store, upload, b.server->url(), b.token, "Bench Machine", kT0);
    if (!std::holds_alternative<upload_outcome::Uploaded>(outcome)) state.SkipWithError(describe(outcome).c_str());
  }
}

// An attempt without the marking: read, build, send through the agent's transport.
void BM_ReadBuildSend200(benchmark::State& state) {
  Bench& b = bench();
  b.make_pending();
  CurlHttpClient http;
  const std::string url = activity_url(b.server->url());
  for (auto _ : state) {
    auto batch = b.store->pending_batch(200).value();
    auto answer = http.send("POST", url, activity_headers(b.token, "Bench Machine"), activity_body(batch));
    if (!answer || answer->status != 200) state.SkipWithError("not accepted");
  }
}

// The parts of an attempt that are not the request: reading the batch and building its body; marking it.
void BM_ReadBatchAndBuildBody200(benchmark::State& state) {
  Bench& b = bench();
  b.make_pending();
  for (auto _ : state) {
    auto batch = b.store->pending_batch(200).value();
    benchmark::DoNotOptimize(activity_body(batch));
  }
}

void BM_MarkUploaded200(benchmark::State& state) {
  Bench& b = bench();
  for (auto _ : state) {
    state.PauseTiming();
    b.make_pending();
    auto batch = b.store->pending_batch(200).value();
    state.ResumeTiming();
    benchmark::DoNotOptimize(b.store->mark_uploaded(batch));
  }
}

std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

// The batch's POST through bare libcurl: the same body and headers, one new connection per request.
class BarePost {
public:
  explicit BarePost(Bench& b) : url_(b.server->url() + "/api/activity") {
    b.make_pending();
    body_ = activity_body(b.store->pending_batch(200).value());
    for (const auto& [name, value] : activity_headers(b.token, "Bench Machine")) {
      headers_ = curl_slist_append(headers_, (name + ": " + value).c_str());
    }
    headers_ = curl_slist_append(headers_, "Expect:");
  }
  ~BarePost() {
    curl_easy_cleanup(curl_);
    curl_slist_free_all(headers_);
  }
  BarePost(const BarePost&) = delete;
  BarePost& operator=(const BarePost&) = delete;

  // The answer's status, 0 when no answer came.
  long send() {
    curl_easy_reset(curl_);
    curl_easy_setopt(curl_, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, body_.data());
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_.size()));
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &discard);
    curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
    long status = 0;
    if (curl_easy_perform(curl_) != CURLE_OK) return 0;
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
    return status;
  }

private:
  std::string url_;
  std::string body_;
  curl_slist* headers_ = nullptr;
  CURL* curl_ = curl_easy_init();
};

void BM_BareCurlPost200(benchmark::State& state) {
  BarePost post(bench());
  for (auto _ : state) {
    if (post.send() != 200) state.SkipWithError("not accepted");
  }
}

// The physical limit of an attempt: the bare POST above, then the same 200 marks committed durably
// by a bare SQLite connection on the same file system (write-ahead log, synchronous=FULL).
void BM_BareCurlPostAndCommit200(benchmark::State& state) {
  Bench& b = bench();
  BarePost post(b);
  const auto batch = b.store->pending_batch(200).value();
  const auto bare_path = b.path.string() + "-bare";
  std::filesystem::remove(bare_path);
  // The store's recent writes may still be in its write-ahead log: copy through SQLite, not the file.
  sqlite3_exec(b.side, ("VACUUM INTO '" + bare_path + "'").c_str(), nullptr, nullptr, nullptr);
  sqlite3* db = nullptr;
  sqlite3_open(bare_path.c_str(), &db);
  sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
  // Reset by another connection, as the agent's batch is: the marking connection then reads the
  // changed pages again, as the store's does.
  sqlite3* reset = nullptr;
  sqlite3_open(bare_path.c_str(), &reset);
  sqlite3_stmt* mark = nullptr;
  sqlite3_prepare_v2(db, "UPDATE spans SET uploaded = 1 WHERE id = ?1", -1, &mark, nullptr);
  for (auto _ : state) {
    state.PauseTiming();
    sqlite3_exec(reset, "UPDATE spans SET uploaded = 0", nullptr, nullptr, nullptr);
    state.ResumeTiming();
    if (post.send() != 200) state.SkipWithError("not accepted");
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (const auto& span : batch) {
      sqlite3_bind_int64(mark, 1, span.id);
      sqlite3_step(mark);
      sqlite3_reset(mark);
    }
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) state.SkipWithError("commit failed");
  }
  sqlite3_finalize(mark);
  sqlite3_close(db);
  sqlite3_close(reset);
}

BENCHMARK(BM_BareCurlPost200)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_BareCurlPostAndCommit200)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_UploadAttempt200)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_BareCurlPost200)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ReadBuildSend200)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_BareCurlPost200)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ReadBatchAndBuildBody200)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_MarkUploaded200)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
