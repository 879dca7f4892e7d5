#pragma once
// Writes the capture's spans to the store on a thread of its own, so that a store that is full,
// read-only or held by another process never stops the capture thread and never loses a span
// silently. Spans that cannot be written wait in memory, in order, and are written as soon as the
// store takes writes again; the failure is said once when it starts and once when it ends.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "sqlite/span_store.hpp"
#include "store/span.hpp"

namespace pendulite {

class SpanWriter {
public:
  // About three days of window changes at one a minute, or an afternoon of very busy ones; beyond it
  // the newest spans are dropped, counted, and the count is said.
  static constexpr std::size_t kCapacity = 10'000;

  // Spans written in one transaction while a backlog drains.
  static constexpr std::size_t kBatch = 200;

  using Log = std::function<void(std::string_view line)>;

  // `where` names the store in the lines it logs and in error(). `log` receives one line per event
  // (standard error with the "pendulite: " prefix when empty). `retry` is the pause between attempts
  // while the store refuses writes.
  SpanWriter(std::shared_ptr<SpanStore> store, std::string where, Log log = {},
             std::chrono::milliseconds retry = std::chrono::seconds(2));
  ~SpanWriter();
  SpanWriter(const SpanWriter&) = delete;
  SpanWriter& operator=(const SpanWriter&) = delete;

  // Queues a filtered span and returns at once. A span with the same start as the newest queued one
  // replaces it, as the store would replace its row.
  void enqueue(Span span);
  // Waits until every queued span is written or `limit` has passed; true when nothing is left.
  bool flush(std::chrono::milliseconds limit);
  // Tries the head of the queue again now instead of after the retry pause.
  void retry_now();

  // Called, on whichever thread saw it, when the store starts or stops refusing writes and when the
  // first span of a failure is dropped. Set before the first enqueue; it must not call back into the writer
  // with a lock of its caller held.
  void set_on_change(std::function<void()> on_change);

  // While the store refuses writes: what it said, with the store's name, and how many spans were lost
  // since then because the queue was full. Nothing when it works.
  [[nodiscard]] std::optional<std::string> error() const;
  [[nodiscard]] std::size_t queued() const;
  // Spans dropped since the writer started, and since the current failure began (0 while the store works).
  [[nodiscard]] std::size_t dropped() const;
  [[nodiscard]] std::size_t dropped_in_failure() const;
  // Copies of the spans still waiting, oldest first: the activity the store does not show yet.
  [[nodiscard]] std::vector<Span> queued_spans() const;

private:
  void run(const std::stop_token& stop);
  void say(const std::string& line) const;
  void changed() const;

  std::shared_ptr<SpanStore> store_;
  std::string where_;
  Log log_;
  std::chrono::milliseconds retry_;
  std::function<void()> on_change_;

  mutable std::mutex mutex_;
  std::condition_variable_any wake_;
  std::condition_variable_any idle_;
  std::deque<Span> queue_;
  bool writing_ = false;  // the first in_flight_ spans are being written, outside the lock
  std::size_t in_flight_ = 0;
  bool retry_requested_ = false;
  std::optional<std::string> error_;
  std::size_t dropped_ = 0;
  std::size_t dropped_reported_ = 0;
  std::size_t written_while_failing_ = 0;
  std::jthread thread_;
};

}  // namespace pendulite
