#include "capture/span_writer.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "thread/agent_thread.hpp"

namespace pendulite {

SpanWriter::SpanWriter(std::shared_ptr<SpanStore> store, std::string where, Log log, std::chrono::milliseconds retry)
    : store_(std::move(store)), where_(std::move(where)), log_(std::move(log)), retry_(retry) {
  thread_ = start_thread("span writer", [this](const std::stop_token& stop) { run(stop); });
}

SpanWriter::~SpanWriter() {
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

void SpanWriter::say(const std::string& line) const {
  if (log_) {
    log_(line);
    return;
  }
  std::fprintf(stderr, "pendulite: %s\n", line.c_str());
}

void SpanWriter::set_on_change(std::function<void()> on_change) { on_change_ = std::move(on_change); }

void SpanWriter::changed() const {
  if (on_change_) on_change_();
}

void SpanWriter::enqueue(Span span) {
  std::string full_line;
  bool wake = false;
  bool first_drop = false;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // The writer needs waking only when it went idle; while the store fails it retries on its own.
    wake = queue_.empty() && !error_;
    // The open run is written at every checkpoint with the same start: one entry is enough. The head
    // being written stays as it is; the newer form then follows it.
    const bool back_busy = writing_ && queue_.size() <= in_flight_;
    if (!queue_.empty() && !back_busy && queue_.back().start == span.start) {
      queue_.back() = std::move(span);
    } else if (queue_.size() >= kCapacity) {
      if (dropped_++ == dropped_reported_) {
        first_drop = true;
        full_line = "the " + std::to_string(kCapacity) +
                    " spans kept in memory fill the queue; newer spans are dropped until " + where_ +
                    " takes writes again";
      }
    } else {
      queue_.push_back(std::move(span));
    }
  }
  if (!full_line.empty()) say(full_line);
  if (first_drop) changed();
  if (wake) wake_.notify_all();
}

bool SpanWriter::flush(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> hold(mutex_);
  retry_requested_ = true;
  wake_.notify_all();
  return idle_.wait_for(hold, std::stop_token{}, limit, [this] { return queue_.empty() && !writing_; });
}

void SpanWriter::retry_now() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    retry_requested_ = true;
  }
  wake_.notify_all();
}

std::optional<std::string> SpanWriter::error() const {
  std::lock_guard<std::mutex> hold(mutex_);
  if (!error_) return std::nullopt;
  const std::size_t lost = dropped_ - dropped_reported_;
  if (lost == 0) return error_;
  // What is said about the failure must not claim that everything captured is still kept.
  return *error_ + "; " + std::to_string(lost) + (lost == 1 ? " captured span was" : " captured spans were") +
         " dropped because the " + std::to_string(kCapacity) + " kept in memory fill the queue";
}

std::size_t SpanWriter::queued() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return queue_.size();
}

std::size_t SpanWriter::dropped() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return dropped_;
}

std::size_t SpanWriter::dropped_in_failure() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return dropped_ - dropped_reported_;
}

std::vector<Span> SpanWriter::queued_spans() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return {queue_.begin(), queue_.end()};
}

void SpanWriter::run(const std::stop_token& stop) {
  std::unique_lock<std::mutex> hold(mutex_);
  while (!stop.stop_requested()) {
    if (!wake_.wait(hold, stop, [this] { return !queue_.empty(); })) break;
    // A backlog (after the store failed, or while it was slow) goes in batches of one transaction each.
    in_flight_ = std::min(queue_.size(), kBatch);
    const std::vector<Span> batch(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(in_flight_));
    writing_ = true;
    hold.unlock();
    StoreResult<void> stored;
    if (batch.size() == 1) {
      // A span the store refuses by rule (its end not after its start) is not a failure of the store.
      if (auto one = store_->upsert_span(batch.front()); !one && one.error().kind() != StoreError::Kind::InvalidSpan) {
        stored = std::unexpected(one.error());
      }
    } else {
      stored = store_->upsert_spans(batch);
    }
    std::string line;
    bool state_changed = false;
    hold.lock();
    const bool refused = !stored;
    if (stored) {
      queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(batch.size()));
      if (error_) {
        written_while_failing_ += batch.size();
        if (queue_.empty()) {
          line = where_ + " takes writes again; the " + std::to_string(written_while_failing_) +
                 " spans kept in memory meanwhile are written";
          if (dropped_ > dropped_reported_) {
            line += ", " + std::to_string(dropped_ - dropped_reported_) + " newer ones were dropped";
          }
          dropped_reported_ = dropped_;
          written_while_failing_ = 0;
          error_.reset();
          state_changed = true;
        }
      }
    } else {
      if (!error_) {
        error_ = "cannot write " + where_ + ": " + stored.error().text();
        state_changed = true;
        line = *error_ + "; captured spans are kept in memory (up to " + std::to_string(kCapacity) +
               ") until it takes writes again";
      }
    }
    if (!line.empty() || state_changed) {
      hold.unlock();
      if (!line.empty()) say(line);
      if (state_changed) changed();
      hold.lock();
    }
    // Only now, so that a flush that returns has also seen the line about it.
    writing_ = false;
    in_flight_ = 0;
    if (queue_.empty()) idle_.notify_all();
    // Only a refused write waits before the next attempt; once the store takes writes, the queue drains.
    if (refused && !queue_.empty()) {
      wake_.wait_for(hold, stop, retry_, [this] { return retry_requested_; });
      retry_requested_ = false;
    }
  }
}

}  // namespace pendulite
