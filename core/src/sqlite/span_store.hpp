#pragma once
// The activity store: every captured span until the service has it and it has aged into daily totals.
#include <algorithm>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "store/span.hpp"

namespace pendulite {

struct StoredSpan {
  std::int64_t id = 0;
  std::string app;
  std::string title;
  std::string start;
  std::string end;
  bool idle = false;
  bool uploaded = false;

  [[nodiscard]] Span span() const { return Span{app, title, start, end, idle}; }
  bool operator==(const StoredSpan&) const = default;
};

// {"id","app","title","start","end","idle","uploaded"} in that order, as the window receives it.
[[nodiscard]] nlohmann::ordered_json stored_span_to_json(const StoredSpan& span);

struct DailyTotal {
  std::string day;
  std::string app;
  std::int64_t duration_s = 0;
  std::int64_t idle_duration_s = 0;

  bool operator==(const DailyTotal&) const = default;
};

struct RollupCounts {
  std::uint64_t rolled_up = 0;
  std::uint64_t deleted = 0;

  bool operator==(const RollupCounts&) const = default;
};

class StoreError {
public:
  enum class Kind { InvalidSpan, Database };

  static StoreError invalid_span() { return StoreError(Kind::InvalidSpan, {}); }
  static StoreError database(std::string message) { return StoreError(Kind::Database, std::move(message)); }

  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] std::string text() const {
    return kind_ == Kind::InvalidSpan ? std::string("span end must be after start") : message_;
  }

private:
  StoreError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  Kind kind_;
  std::string message_;
};

template <class T>
using StoreResult = std::expected<T, StoreError>;

class SpanStore {
public:
  virtual ~SpanStore() = default;
  [[nodiscard]] virtual StoreResult<StoredSpan> upsert_span(const Span& span) = 0;
  [[nodiscard]] virtual StoreResult<std::vector<StoredSpan>> pending_batch(std::int64_t limit) = 0;
  [[nodiscard]] virtual StoreResult<void> mark_uploaded(const std::vector<StoredSpan>& batch) = 0;
  [[nodiscard]] virtual StoreResult<std::vector<StoredSpan>> spans_between(const std::string& from,
                                                                           const std::string& to) = 0;
  [[nodiscard]] virtual StoreResult<RollupCounts> roll_up_and_prune(const std::string& now) = 0;
  [[nodiscard]] virtual StoreResult<std::vector<DailyTotal>> daily_between(const std::string& from,
                                                                           const std::string& to) = 0;
  [[nodiscard]] virtual StoreResult<std::optional<std::string>> read_upload_cursor() = 0;
  // Writes the spans in order, as upsert_span would one by one, skipping those refused by rule (an end
  // not after the start). A store that can do it in one transaction overrides it; on an error, spans
  // may have been written, and writing them again changes nothing.
  [[nodiscard]] virtual StoreResult<void> upsert_spans(std::span<const Span> spans) {
    for (const Span& span : spans) {
      auto stored = upsert_span(span);
      if (!stored && stored.error().kind() != StoreError::Kind::InvalidSpan) return std::unexpected(stored.error());
    }
    return {};
  }
  // The spans of [from, to), counted as spans_between counts them, whose start text is below `below`
  // (all of them without it): the latest start first, at most `limit`. A store with a cheaper way than
  // reading the whole range overrides it.
  [[nodiscard]] virtual StoreResult<std::vector<StoredSpan>> newest_between(const std::string& from,
                                                                            const std::string& to,
                                                                            const std::optional<std::string>& below,
                                                                            std::int64_t limit) {
    auto rows = spans_between(from, to);
    if (!rows) return std::unexpected(rows.error());
    std::vector<StoredSpan> out;
    for (StoredSpan& span : *rows) {
      if (!below || span.start < *below) out.push_back(std::move(span));
    }
    std::ranges::sort(out, [](const StoredSpan& a, const StoredSpan& b) { return a.start > b.start; });
    if (limit >= 0 && out.size() > static_cast<std::size_t>(limit)) out.resize(static_cast<std::size_t>(limit));
    return out;
  }
  // Of the spans of [from, to) that are not idle and whose start is not among `except`, one whose end
  // text is the greatest; nothing when there is none.
  [[nodiscard]] virtual StoreResult<std::optional<StoredSpan>> last_active_between(
      const std::string& from, const std::string& to, const std::vector<std::string>& except) {
    auto rows = spans_between(from, to);
    if (!rows) return std::unexpected(rows.error());
    std::optional<StoredSpan> last;
    for (StoredSpan& span : *rows) {
      if (span.idle || std::ranges::find(except, span.start) != except.end()) continue;
      if (!last || span.end >= last->end) last = std::move(span);
    }
    return last;
  }
  // Gives back the memory the store keeps only to be quicker next time (a database's page cache). The
  // agent calls it after each half-minute's work, so what a large read or the roll-up brought in does
  // not stay for the rest of the day.
  virtual void release_memory() {}
  // How many spans wait for the upload. A store with a cheaper way than reading them all overrides it.
  [[nodiscard]] virtual StoreResult<std::int64_t> count_pending() {
    auto rows = pending_batch(std::numeric_limits<std::int64_t>::max());
    if (!rows) return std::unexpected(rows.error());
    return static_cast<std::int64_t>(rows->size());
  }
};

}  // namespace pendulite
