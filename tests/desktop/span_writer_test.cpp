#include "capture/span_writer.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <nlohmann/json.hpp>

#include "agent_status.hpp"
#include "capture/span_sink.hpp"
#include "desktop_state.hpp"
#include "fake/fake_main_window.hpp"
#include "sqlite/sqlite_span_store.hpp"
#include "support/process.hpp"
#include "support/sandbox.hpp"

namespace pendulite {
namespace {

using namespace std::chrono_literals;

// Generous, since CI machines are slow and loaded; a passing test never waits for it.
bool eventually(const std::function<bool()>& condition) { return test::wait_until(condition, 60s); }

std::string at(int second, int ms = 0) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "2024-05-01T10:%02d:%02d.%03dZ", second / 60, second % 60, ms);
  return buffer;
}

Span span_at(int second, const std::string& title = "t") {
  return Span{"Editor", title, at(second), at(second + 1), false};
}

struct Lines {
  std::mutex mutex;
  std::vector<std::string> lines;
  SpanWriter::Log sink() {
    return [this](std::string_view line) {
      std::lock_guard<std::mutex> hold(mutex);
      lines.emplace_back(line);
    };
  }
  std::vector<std::string> copy() {
    std::lock_guard<std::mutex> hold(mutex);
    return lines;
  }
};

// A real store whose writes fail while `failing` is set, at exactly the write step. With `count_only`,
// successful writes are only counted (ten thousand synced SQLite writes would take minutes).
class SwitchedStore final : public SpanStore {
public:
  explicit SwitchedStore(std::shared_ptr<SqliteSpanStore> real, bool count_only = false)
      : real_(std::move(real)), count_only_(count_only) {}
  std::atomic<bool> failing{false};
  std::atomic<int> attempts{0};
  std::atomic<int> written{0};
  std::string last_start;  // read only after a flush

  StoreResult<StoredSpan> upsert_span(const Span& span) override {
    ++attempts;
    if (failing) return std::unexpected(StoreError::database("database or disk is full"));
    if (count_only_) {
      if (!last_start.empty() && !timestamp_after(span.start, last_start))
        return std::unexpected(StoreError::database("out of order"));
      last_start = span.start;
      ++written;
      return StoredSpan{};
    }
    return real_->upsert_span(span);
  }
  // Counted, then written span by span as a store without transactions does.
  StoreResult<void> upsert_spans(std::span<const Span> spans) override {
    auto result = SpanStore::upsert_spans(spans);
    if (result) ++batches;
    return result;
  }
  std::atomic<int> batches{0};  // written ones
  StoreResult<std::vector<StoredSpan>> pending_batch(std::int64_t limit) override {
    return real_->pending_batch(limit);
  }
  StoreResult<void> mark_uploaded(const std::vector<StoredSpan>& batch) override { return real_->mark_uploaded(batch); }
  StoreResult<std::vector<StoredSpan>> spans_between(const std::string& from, const std::string& to) override {
    return real_->spans_between(from, to);
  }
  StoreResult<RollupCounts> roll_up_and_prune(const std::string& now) override { return real_->roll_up_and_prune(now); }
  StoreResult<std::vector<DailyTotal>> daily_between(const std::string& from, const std::string& to) override {
    return real_->daily_between(from, to);
  }
  StoreResult<std::optional<std::string>> read_upload_cursor() override { return real_->read_upload_cursor(); }

private:
  std::shared_ptr<SqliteSpanStore> real_;
  bool count_only_;
};

class SpanWriterTest : public ::testing::Test {
protected:
  std::vector<std::string> stored_starts() {
    std::vector<std::string> starts;
    const auto rows = real_->pending_batch(1'000'000).value();
    for (const StoredSpan& span : rows) starts.push_back(span.start);
    return starts;
  }

  test::Sandbox sandbox_;
  std::filesystem::path path_ = sandbox_ / "activity.sqlite";
  std::shared_ptr<SqliteSpanStore> real_ = SqliteSpanStore::open(path_).value();
  Lines log_;
};

TEST_F(SpanWriterTest, ADatabaseHeldByAnotherProcessKeepsTheSpansUntilItLetsGo) {
  SpanWriter writer(real_, path_.string(), log_.sink(), 50ms);
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  // Were enqueue to wait for the store, this thread would never get past it: the holder lets go below.
  for (int i = 0; i < 5; ++i) writer.enqueue(span_at(i));
  ASSERT_TRUE(eventually([&] { return writer.error().has_value(); }));
  EXPECT_EQ(writer.error()->rfind("cannot write " + path_.string() + ": database is locked", 0), 0U) << *writer.error();

  ASSERT_EQ(sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(holder);
  writer.retry_now();
  ASSERT_TRUE(writer.flush(60s));
  EXPECT_EQ(writer.error(), std::nullopt);
  EXPECT_EQ(stored_starts(), (std::vector<std::string>{at(0), at(1), at(2), at(3), at(4)}));
  const auto lines = log_.copy();
  ASSERT_EQ(lines.size(), 2U) << "said once when it starts, once when it ends";
  EXPECT_NE(lines[0].find("database is locked"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1], path_.string() + " takes writes again; the 5 spans kept in memory meanwhile are written");
}

TEST_F(SpanWriterTest, SpansWaitInOrderAndTheOpenRunKeepsOneEntry) {
  auto store = std::make_shared<SwitchedStore>(real_);
  store->failing = true;
  SpanWriter writer(store, "the store", log_.sink(), 10ms);
  writer.enqueue(span_at(0));
  ASSERT_TRUE(eventually([&] { return writer.error().has_value(); }));
  EXPECT_EQ(*writer.error(), "cannot write the store: database or disk is full");
  // A checkpoint rewrites the open run: the newest form replaces the queued one.
  writer.enqueue(Span{"Editor", "t", at(1), at(2), false});
  writer.enqueue(Span{"Editor", "t", at(1), at(9), false});
  // A span the store refuses by rule is dropped, not kept for ever.
  writer.enqueue(Span{"Editor", "t", at(5), at(4), false});
  writer.enqueue(span_at(10));
  EXPECT_EQ(writer.queued(), 4U);
  ASSERT_TRUE(eventually([&] { return store->attempts > 3; })) << "retried while failing";
  EXPECT_TRUE(stored_starts().empty());

  store->failing = false;
  writer.retry_now();
  ASSERT_TRUE(writer.flush(60s));
  const auto rows = real_->pending_batch(100).value();
  ASSERT_EQ(rows.size(), 3U);
  EXPECT_EQ(rows[0].start, at(0));
  EXPECT_EQ(rows[1].start, at(1));
  EXPECT_EQ(rows[1].end, at(9));
  EXPECT_EQ(rows[2].start, at(10));
  EXPECT_EQ(writer.error(), std::nullopt);
  EXPECT_EQ(log_.copy().size(), 2U);
}

TEST_F(SpanWriterTest, BeyondTheCapacityTheNewestAreDroppedAndCounted) {
  auto store = std::make_shared<SwitchedStore>(real_, true);
  store->failing = true;
  SpanWriter writer(store, "the store", log_.sink(), 10ms);
  const int total = static_cast<int>(SpanWriter::kCapacity) + 3;
  for (int i = 0; i < total; ++i) writer.enqueue(Span{"Editor", "t", at(i / 1000, i % 1000), at(3000), false});
  EXPECT_EQ(writer.queued(), SpanWriter::kCapacity);
  EXPECT_EQ(writer.dropped(), 3U);
  store->failing = false;
  writer.retry_now();
  ASSERT_TRUE(writer.flush(600s));
  EXPECT_EQ(store->written, static_cast<int>(SpanWriter::kCapacity)) << "every kept span, in order";
  EXPECT_EQ(store->last_start, at(9, 999));
  // The backlog drains a batch at a time, each one transaction in the real store.
  EXPECT_LE(store->batches, static_cast<int>(SpanWriter::kCapacity / SpanWriter::kBatch) + 1);
  const auto lines = log_.copy();
  ASSERT_EQ(lines.size(), 3U);
  EXPECT_NE(lines[1].find("fill the queue"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find(", 3 newer ones were dropped"), std::string::npos) << lines[2];
}

TEST_F(SpanWriterTest, TheWindowIsToldWhenTheStoreFailsAndHowManySpansWereLost) {
  auto store = std::make_shared<SwitchedStore>(real_, true);
  store->failing = true;
  auto state = std::make_shared<AppState>();
  state->session = std::make_shared<Guarded<Session>>();
  state->span_store = store;
  state->span_writer = std::make_shared<SpanWriter>(store, "the store", log_.sink(), 10ms);
  FakeMainWindow window;
  state->span_writer->set_on_change([&] { publish_agent_status(*state, window); });
  const auto statuses = [&] {
    std::vector<nlohmann::json> found;
    for (const auto& [event, payload] : window.events_seen()) {
      if (event == "agent-status") found.push_back(nlohmann::json::parse(payload));
    }
    return found;
  };

  state->span_writer->enqueue(span_at(0));
  ASSERT_TRUE(eventually([&] { return !statuses().empty(); })) << "the failure is said without waiting for a tick";
  EXPECT_EQ(statuses().back()["storeError"], "cannot write the store: database or disk is full");
  EXPECT_EQ(statuses().back()["droppedSpans"], 0);

  const int total = static_cast<int>(SpanWriter::kCapacity) + 3;
  for (int i = 1; i < total; ++i)
    state->span_writer->enqueue(Span{"Editor", "t", at(i / 1000, i % 1000), at(3000), false});
  ASSERT_EQ(state->span_writer->dropped_in_failure(), 3U);
  const std::string lost =
      "cannot write the store: database or disk is full; 3 captured spans were dropped because "
      "the 10000 kept in memory fill the queue";
  EXPECT_EQ(state->span_writer->error(), lost);
  EXPECT_EQ(desktop_state(*state)->storeError, lost);
  // The first loss is told at once; the counts that follow go with the next tick.
  ASSERT_GE(statuses().size(), 2U);
  EXPECT_EQ(statuses().back()["droppedSpans"], 1);
  publish_agent_status(*state, window);
  EXPECT_EQ(statuses().back()["storeError"], lost);
  EXPECT_EQ(statuses().back()["droppedSpans"], 3);
  EXPECT_EQ(statuses().back()["queuedSpans"], SpanWriter::kCapacity);

  store->failing = false;
  state->span_writer->retry_now();
  ASSERT_TRUE(state->span_writer->flush(600s));
  ASSERT_TRUE(eventually([&] { return statuses().back()["storeError"].is_null(); }));
  EXPECT_EQ(statuses().back()["droppedSpans"], 0);
  EXPECT_EQ(state->span_writer->dropped(), 3U);
}

TEST_F(SpanWriterTest, TheSnapshotShowsTheFailureWhileItLasts) {
  auto store = std::make_shared<SwitchedStore>(real_);
  store->failing = true;
  auto state = std::make_shared<AppState>();
  state->session = std::make_shared<Guarded<Session>>();
  state->span_store = store;
  state->capture = std::make_shared<CaptureState>();
  state->span_writer = std::make_shared<SpanWriter>(store, "the store", log_.sink(), 10ms);
  AppHandle app;
  app.set_state(state);
  EXPECT_EQ(desktop_state(*state)->storeError, std::nullopt);

  emit_span(app, Span{"Code", "Change password", at(0), at(1), false});
  ASSERT_TRUE(eventually([&] { return desktop_state(*state)->storeError.has_value(); }));
  EXPECT_EQ(desktop_state(*state)->storeError, "cannot write the store: database or disk is full");

  store->failing = false;
  state->span_writer->retry_now();
  ASSERT_TRUE(state->span_writer->flush(60s));
  EXPECT_EQ(desktop_state(*state)->storeError, std::nullopt);
  const auto rows = real_->pending_batch(10).value();
  ASSERT_EQ(rows.size(), 1U);
  EXPECT_EQ(rows[0].title, "") << "what waits in memory is already filtered";
}

}  // namespace
}  // namespace pendulite
