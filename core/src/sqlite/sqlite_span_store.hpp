#pragma once
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "sqlite/span_store.hpp"
#include "sqlite/statement.hpp"

namespace pendulite {

// How commits reach the disk. The write-ahead log where the file system allows it; the rollback
// journal where it refuses (no shared memory beside the file, as on some network file systems), or
// for one run where another process held the file when the mode was to change.
enum class JournalMode { WriteAheadLog, RollbackRefused, RollbackBusy };

// The span store on one SQLite connection. The connection is opened without SQLite's own mutex:
// mutex_ is the only thing that keeps the threads apart, so every operation holds it throughout.
class SqliteSpanStore final : public SpanStore {
public:
  [[nodiscard]] static StoreResult<std::shared_ptr<SqliteSpanStore>> open(const std::filesystem::path& path);
  ~SqliteSpanStore() override;
  SqliteSpanStore(const SqliteSpanStore&) = delete;
  SqliteSpanStore& operator=(const SqliteSpanStore&) = delete;

  [[nodiscard]] StoreResult<StoredSpan> upsert_span(const Span& span) override;
  // One transaction for all of them: a backlog drains at one sync per batch, not one per span.
  [[nodiscard]] StoreResult<void> upsert_spans(std::span<const Span> spans) override;
  [[nodiscard]] StoreResult<std::vector<StoredSpan>> pending_batch(std::int64_t limit) override;
  [[nodiscard]] StoreResult<std::int64_t> count_pending() override;
  [[nodiscard]] StoreResult<void> mark_uploaded(const std::vector<StoredSpan>& batch) override;
  [[nodiscard]] StoreResult<std::vector<StoredSpan>> spans_between(const std::string& from,
                                                                   const std::string& to) override;
  // Both read only what they give: the start index from `below` down, and the range without sorting it.
  [[nodiscard]] StoreResult<std::vector<StoredSpan>> newest_between(const std::string& from, const std::string& to,
                                                                    const std::optional<std::string>& below,
                                                                    std::int64_t limit) override;
  [[nodiscard]] StoreResult<std::optional<StoredSpan>> last_active_between(
      const std::string& from, const std::string& to, const std::vector<std::string>& except) override;
  [[nodiscard]] StoreResult<RollupCounts> roll_up_and_prune(const std::string& now) override;
  [[nodiscard]] StoreResult<std::vector<DailyTotal>> daily_between(const std::string& from,
                                                                   const std::string& to) override;
  [[nodiscard]] StoreResult<std::optional<std::string>> read_upload_cursor() override;
  // The page cache's pages that no statement holds; SQLite reads them again when they are needed.
  void release_memory() override;

  [[nodiscard]] JournalMode journal_mode() const { return journal_mode_; }

private:
  explicit SqliteSpanStore(sqlite3* db) : db_(db), statements_(db) {}
  sqlite3* db_;
  // Every statement below runs again each few seconds; compiled once each (under mutex_).
  sqlite::StatementCache statements_;
  JournalMode journal_mode_ = JournalMode::RollbackRefused;
  std::mutex mutex_;
  // The last count of pending spans and the connection's change counter when it was taken: the agent
  // asks every second, and the spans change only through this connection (one agent per file), so an
  // unchanged counter means an unchanged count.
  std::optional<std::pair<std::int64_t, std::int64_t>> pending_counted_;
};

}  // namespace pendulite
