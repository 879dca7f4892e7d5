#pragma once
// Who may use the loopback origin: the one-time secrets handed to the browser in an opening address,
// the sessions they were traded for, and the event streams of the sessions' pages with what waits to
// be sent on them. Everything is bounded, so a page that stops reading cannot grow the agent. Not
// synchronised: its owner holds one lock around every call.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pendulite {

struct SessionLimits {
  // How long an opening address works.
  std::chrono::steady_clock::duration secret_lifetime = std::chrono::minutes(2);
  // How long a session lives on without a page holding its stream (a page reloads within it).
  std::chrono::steady_clock::duration idle_session_lifetime = std::chrono::minutes(2);
  std::size_t max_secrets = 8;
  std::size_t max_sessions = 8;
  std::size_t max_streams = 6;
  // Events kept for a session while no page of it listens: the oldest go first.
  std::size_t max_waiting_events = 64;
  std::size_t max_waiting_bytes = 256 * 1024;
  // Bytes a stream may have unsent; past it the stream is ended (the page's EventSource reconnects).
  std::size_t max_stream_bytes = 1024 * 1024;
};

using StreamId = std::uint64_t;

class SessionBook {
public:
  using Now = std::function<std::chrono::steady_clock::time_point()>;
  SessionBook(SessionLimits limits, Now now) : limits_(limits), now_(std::move(now)) {}

  // A new secret; the oldest is forgotten when too many wait.
  void add_secret(std::string secret);
  // True once for a secret that has not expired; it is used up either way.
  [[nodiscard]] bool redeem_secret(std::string_view secret);
  // How long until the last unredeemed secret, or the last session whose page has not opened its
  // stream yet, expires; none when there is neither: the browser is still on its way to the origin.
  [[nodiscard]] std::optional<std::chrono::steady_clock::duration> arrivals_pending();

  // A session with this id; the oldest session without a stream makes room when the book is full.
  void add_session(std::string id);
  [[nodiscard]] bool has_session(std::string_view id);

  // A stream for a page of the session, fed at once with what waited for the session; none for an
  // unknown session or when too many streams are open.
  [[nodiscard]] std::optional<StreamId> open_stream(std::string_view session_id);
  void close_stream(StreamId stream);
  [[nodiscard]] std::size_t open_streams() const { return streams_.size(); }

  struct Batch {
    std::vector<std::string> messages;
    bool ended = false;  // the stream was dropped or told to end: write what is here, then stop
  };
  // What waits on the stream, taken off it.
  [[nodiscard]] Batch take(StreamId stream);
  [[nodiscard]] bool has_work(StreamId stream) const;

  // An event message to every page: each open stream, and each session whose page has no stream yet.
  void broadcast(const std::string& message);
  // A message to every open stream except those of one session (none: to all); not kept for later.
  void tell_streams(const std::string& message, std::optional<std::string_view> except_session);
  // A message to the open streams of one session only.
  void tell_session(const std::string& message, std::string_view session);

private:
  struct Secret {
    std::string value;
    std::chrono::steady_clock::time_point expires;
  };
  struct Session {
    std::string id;
    std::deque<std::string> waiting;
    std::size_t waiting_bytes = 0;
    std::size_t streams = 0;
    bool streamed = false;
    std::chrono::steady_clock::time_point idle_since;
  };
  struct Stream {
    StreamId id = 0;
    std::string session;
    std::deque<std::string> queue;
    std::size_t bytes = 0;
    bool ended = false;
  };

  void forget_expired();
  Session* session(std::string_view id);
  Stream* stream(StreamId id);
  const Stream* stream(StreamId id) const;
  void push(Stream& stream, const std::string& message);

  SessionLimits limits_;
  Now now_;
  std::vector<Secret> secrets_;
  std::vector<Session> sessions_;
  std::vector<Stream> streams_;
  StreamId next_stream_ = 1;
};

// Compares two secrets in time that depends on their lengths only.
[[nodiscard]] bool same_secret(std::string_view a, std::string_view b);

}  // namespace pendulite
