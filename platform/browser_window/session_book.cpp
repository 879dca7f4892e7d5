/*
 * Keeps the loopback origin's one-time secrets, its sessions and its per-page event streams in
 * three vectors, and expires them lazily against the injected clock: most public calls begin with
 * forget_expired, so no timer is needed. A secret works once. A session collects broadcast events
 * in its waiting queue while it has no stream, and open_stream moves that backlog into a new
 * stream and counts the stream on the session. Messages reach streams through push, which ends any
 * stream that would pass its byte limit. The writer drains a stream with take until a batch says
 * ended, and close_stream restarts the session's idle time when its last stream goes.
 */
#include "session_book.hpp"

#include <algorithm>

namespace pendulite {

// Returns at once only on a length mismatch. Otherwise it ORs the XOR of every byte pair into
// difference without stopping at a mismatch, so the loop always runs the full length whatever the
// contents.
bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return difference == 0;
}

void SessionBook::forget_expired() {
  const auto now = now_();
  std::erase_if(secrets_, [&](const Secret& secret) { return secret.expires <= now; });
  // A session with any open stream is never dropped here. Its idle time counts from idle_since,
  // which is set when the session is created and again when its last stream closes.
  std::erase_if(sessions_, [&](const Session& session) {
    return session.streams == 0 && now - session.idle_since >= limits_.idle_session_lifetime;
  });
}

void SessionBook::add_secret(std::string secret) {
  forget_expired();
  // A limit of zero keeps no secrets at all, and the new one is simply discarded.
  if (limits_.max_secrets == 0) return;
  while (secrets_.size() >= limits_.max_secrets) secrets_.erase(secrets_.begin());
  secrets_.push_back(Secret{std::move(secret), now_() + limits_.secret_lifetime});
}

bool SessionBook::redeem_secret(std::string_view secret) {
  forget_expired();
  // Every secret is compared, so the time taken says nothing about which one came close.
  std::optional<std::size_t> match;
  for (std::size_t i = 0; i < secrets_.size(); ++i) {
    // There is no break: the loop visits every stored secret and keeps the last matching index.
    if (same_secret(secrets_[i].value, secret)) match = i;
  }
  // A wrong secret leaves the stored ones untouched.
  if (!match) return false;
  secrets_.erase(secrets_.begin() + static_cast<std::ptrdiff_t>(*match));
  return true;
}

std::optional<std::chrono::steady_clock::duration> SessionBook::arrivals_pending() {
  forget_expired();
  std::optional<std::chrono::steady_clock::time_point> latest;
  // value_or seeds the first comparison, so latest ends as the furthest expiry among the remaining
  // secrets.
  for (const Secret& secret : secrets_) latest = std::max(latest.value_or(secret.expires), secret.expires);
  for (const Session& session : sessions_) {
    // Once a session's page has opened a stream, the session no longer counts here, even after
    // that stream closes.
    if (session.streamed) continue;
    const auto expires = session.idle_since + limits_.idle_session_lifetime;
    latest = std::max(latest.value_or(expires), expires);
  }
  if (!latest) return std::nullopt;
  // forget_expired has just removed everything at or past its expiry, so the result is a positive
  // duration.
  return *latest - now_();
}

void SessionBook::add_session(std::string id) {
  forget_expired();
  if (limits_.max_sessions == 0) return;
  while (sessions_.size() >= limits_.max_sessions) {
    // Sessions are appended, so the first one without streams is the oldest idle session.
    auto idle = std::find_if(sessions_.begin(), sessions_.end(), [](const Session& s) { return s.streams == 0; });
    if (idle == sessions_.end()) return;  // every session has a page listening: no new one
    sessions_.erase(idle);
  }
  Session added;
  added.id = std::move(id);
  // An unopened session therefore lives idle_session_lifetime from its creation.
  added.idle_since = now_();
  sessions_.push_back(std::move(added));
}

SessionBook::Session* SessionBook::session(std::string_view id) {
  Session* found = nullptr;
  for (Session& candidate : sessions_) {
    // Like redeem_secret, this compares every id. When ids are duplicated, the later session is
    // returned.
    if (same_secret(candidate.id, id)) found = &candidate;
  }
  return found;
}

bool SessionBook::has_session(std::string_view id) {
  forget_expired();
  return session(id) != nullptr;
}

SessionBook::Stream* SessionBook::stream(StreamId id) {
  auto found = std::find_if(streams_.begin(), streams_.end(), [&](const Stream& s) { return s.id == id; });
  return found == streams_.end() ? nullptr : &*found;
}

const SessionBook::Stream* SessionBook::stream(StreamId id) const {
  auto found = std::find_if(streams_.begin(), streams_.end(), [&](const Stream& s) { return s.id == id; });
  return found == streams_.end() ? nullptr : &*found;
}

std::optional<StreamId> SessionBook::open_stream(std::string_view session_id) {
  forget_expired();
  Session* owner = session(session_id);
  // max_streams counts the open streams of all sessions together.
  if (owner == nullptr || streams_.size() >= limits_.max_streams) return std::nullopt;
  Stream opened;
  opened.id = next_stream_++;
  // The stream refers to its session by a copy of the id, which close_stream and the tell methods
  // look up again.
  opened.session = owner->id;
  // The backlog is moved in arrival order, so the page first receives, oldest first, the events
  // broadcast while it had no stream.
  for (std::string& message : owner->waiting) {
    opened.bytes += message.size();
    opened.queue.push_back(std::move(message));
  }
  owner->waiting.clear();
  owner->waiting_bytes = 0;
  ++owner->streams;
  owner->streamed = true;
  streams_.push_back(std::move(opened));
  return streams_.back().id;
}

void SessionBook::close_stream(StreamId id) {
  auto found = std::find_if(streams_.begin(), streams_.end(), [&](const Stream& s) { return s.id == id; });
  if (found == streams_.end()) return;
  // The streams > 0 guard keeps the count from wrapping below zero.
  if (Session* owner = session(found->session); owner != nullptr && owner->streams > 0) {
    // Restarting the idle clock here gives a reloading page idle_session_lifetime to open a new
    // stream before the session is forgotten.
    if (--owner->streams == 0) owner->idle_since = now_();
  }
  // Erased only after the session lookup, because that lookup reads found->session.
  streams_.erase(found);
}

SessionBook::Batch SessionBook::take(StreamId id) {
  Stream* taken = stream(id);
  Batch batch;
  if (taken == nullptr) {
    // An unknown id, whether closed or never opened, reads as ended so the writer stops.
    batch.ended = true;
    return batch;
  }
  batch.messages.assign(std::make_move_iterator(taken->queue.begin()), std::make_move_iterator(taken->queue.end()));
  // ended survives take. After push ends a stream its queue has been cleared, so such a batch
  // carries no messages.
  batch.ended = taken->ended;
  taken->queue.clear();
  taken->bytes = 0;
  return batch;
}

bool SessionBook::has_work(StreamId id) const {
  const Stream* found = stream(id);
  // True exactly when take would hand back messages or an end.
  return found == nullptr || found->ended || !found->queue.empty();
}

void SessionBook::push(Stream& target, const std::string& message) {
  if (target.ended) return;
  // For example, with a limit of 1048576, 1000000 bytes queued and a 60000-byte message, 1060000
  // is over the limit, so the stream ends.
  if (target.bytes + message.size() > limits_.max_stream_bytes) {
    // The page does not read: end its stream rather than keep growing.
    target.ended = true;
    target.queue.clear();
    target.bytes = 0;
    return;
  }
  target.bytes += message.size();
  target.queue.push_back(message);
}

void SessionBook::broadcast(const std::string& message) {
  forget_expired();
  for (Stream& target : streams_) push(target, message);
  for (Session& waiting : sessions_) {
    // Sessions with an open stream were reached through it above. A message larger than the whole
    // byte allowance could never be kept, so it is skipped.
    if (waiting.streams > 0 || limits_.max_waiting_events == 0 || message.size() > limits_.max_waiting_bytes) continue;
    // Drops the oldest events until there is room in both count and bytes. For example, 64 waiting
    // with max 64 drops one, and the push brings it back to 64.
    while (!waiting.waiting.empty() && (waiting.waiting.size() >= limits_.max_waiting_events ||
                                        waiting.waiting_bytes + message.size() > limits_.max_waiting_bytes)) {
      waiting.waiting_bytes -= waiting.waiting.front().size();
      waiting.waiting.pop_front();
    }
    waiting.waiting_bytes += message.size();
    waiting.waiting.push_back(message);
  }
}

void SessionBook::tell_streams(const std::string& message, std::optional<std::string_view> except_session) {
  for (Stream& target : streams_) {
    // Unlike broadcast, these messages are never stored for sessions that have no open stream.
    if (except_session && same_secret(target.session, *except_session)) continue;
    push(target, message);
  }
}

void SessionBook::tell_session(const std::string& message, std::string_view session) {
  for (Stream& target : streams_) {
    if (same_secret(target.session, session)) push(target, message);
  }
}

}  // namespace pendulite
