#include "loopback/loopback.hpp"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <thread>
#include <vector>

#include "loopback/loopback_socket.hpp"

namespace pendulite {
namespace {

using TimePoint = std::chrono::steady_clock::time_point;

constexpr std::size_t kReadChunk = 512;
constexpr std::size_t kMaxHead = 16'384;
constexpr auto kAcceptPoll = std::chrono::milliseconds(25);
constexpr auto kMinReadTimeout = std::chrono::milliseconds(50);
// Connections read side by side; beyond this many the oldest is let go. Each holds at most one head.
constexpr std::size_t kMaxOpenConnections = 64;

constexpr std::string_view kNoContent = "HTTP/1.1 204 No Content\r\ncontent-length: 0\r\nconnection: close\r\n\r\n";

// One accepted connection whose request head is still arriving.
struct Connection {
  int fd;
  TimePoint read_end;
  std::string head;
};

enum class HeadResult { Pending, Complete, Dropped };

// Takes in what the peer has sent so far, 512 bytes at a time, without waiting for more. The head
// ends at the blank line, or where the peer stops sending; an empty, oversized or failed read is
// dropped.
HeadResult read_available(Connection& connection) {
  char chunk[kReadChunk];
  for (;;) {
    std::size_t got = 0;
    const loopback_socket::Received received = loopback_socket::receive(connection.fd, chunk, sizeof chunk, got);
    if (received == loopback_socket::Received::Pending) {
      return HeadResult::Pending;
    }
    if (received == loopback_socket::Received::Failed) {
      return HeadResult::Dropped;
    }
    if (received == loopback_socket::Received::End) {
      return connection.head.empty() ? HeadResult::Dropped : HeadResult::Complete;
    }
    connection.head.append(chunk, got);
    if (connection.head.find("\r\n\r\n") != std::string::npos) {
      return HeadResult::Complete;
    }
    if (connection.head.size() > kMaxHead) {
      return HeadResult::Dropped;
    }
  }
}

std::string ok_answer(std::string_view page) {
  std::string answer = "HTTP/1.1 200 OK\r\ncontent-type: text/plain; charset=utf-8\r\ncontent-length: ";
  answer += std::to_string(page.size());
  answer += "\r\nconnection: close\r\n\r\n";
  answer += page;
  return answer;
}

}  // namespace

std::string LoopbackError::text() const {
  switch (kind) {
    case Kind::Bind:
      return "could not bind a loopback port: " + message;
    case Kind::Timeout:
      return "timed out waiting for the browser";
    case Kind::Unreadable:
      return "callback request was unreadable: " + message;
    case Kind::Cancelled:
      return std::string(kSignInCancelledText);
  }
  return {};
}

LoopbackListener::~LoopbackListener() { close(); }

LoopbackListener::LoopbackListener(LoopbackListener&& other) noexcept : fd_(other.fd_), port_(other.port_) {
  other.fd_ = -1;
}

LoopbackListener& LoopbackListener::operator=(LoopbackListener&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    port_ = other.port_;
    other.fd_ = -1;
  }
  return *this;
}

void LoopbackListener::close() {
  if (fd_ >= 0) {
    loopback_socket::close(fd_);
    fd_ = -1;
  }
}

std::expected<LoopbackListener, LoopbackError> bind_loopback() {
  auto listening = loopback_socket::listen_on_loopback();
  if (!listening) {
    return std::unexpected(LoopbackError{LoopbackError::Kind::Bind, std::move(listening.error())});
  }
  return LoopbackListener(listening->socket, listening->port);
}

std::expected<CallbackParams, LoopbackError> wait_for_callback(LoopbackListener& listener,
                                                               std::string_view expected_state,
                                                               std::chrono::milliseconds timeout, const Clock& clock,
                                                               std::stop_token stop) {
  const TimePoint deadline = clock.monotonic() + timeout;
  // A wait that can be cancelled looks at its token at least this often.
  const std::int64_t longest_poll_ms = stop.stop_possible() ? 100 : 1000;
  // Every connection is read side by side with the others, so none can keep the browser's
  // redirect waiting: not a speculative pre-connect, nor a local client that sends nothing.
  std::deque<Connection> open;
  const auto drop_all = [&open] {
    for (const Connection& connection : open) {
      loopback_socket::close(connection.fd);
    }
    open.clear();
  };
  std::vector<loopback_socket::Watched> polled;
  for (;;) {
    if (stop.stop_requested()) {
      drop_all();
      return std::unexpected(LoopbackError{LoopbackError::Kind::Cancelled, {}});
    }
    TimePoint now = clock.monotonic();
    if (now >= deadline) {
      drop_all();
      return std::unexpected(LoopbackError{LoopbackError::Kind::Timeout, {}});
    }
    // Connections whose read time is over are dropped without an answer.
    std::erase_if(open, [now](const Connection& connection) {
      if (now < connection.read_end) {
        return false;
      }
      loopback_socket::close(connection.fd);
      return true;
    });

    TimePoint wake = deadline;
    polled.assign(1, loopback_socket::Watched{listener.fd()});
    for (const Connection& connection : open) {
      polled.push_back(loopback_socket::Watched{connection.fd});
      wake = std::min(wake, connection.read_end);
    }
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(wake - now);
    const auto limit = std::chrono::milliseconds(std::min<std::int64_t>(wait.count(), longest_poll_ms));
    if (!loopback_socket::wait_readable(polled, limit)) {
      // Not expected on valid sockets; the accept polling below still works without it.
      std::this_thread::sleep_for(kAcceptPoll);
    }
    if (std::none_of(polled.begin(), polled.end(), [](const auto& watched) { return watched.ready; })) {
      continue;
    }

    // Heads that arrived, in the order their connections were accepted.
    std::size_t index = 1;
    for (auto it = open.begin(); it != open.end(); ++index) {
      if (!polled[index].ready) {
        ++it;
        continue;
      }
      const HeadResult read = read_available(*it);
      if (read == HeadResult::Pending) {
        ++it;
        continue;
      }
      const int fd = it->fd;
      const std::string head = std::move(it->head);
      it = open.erase(it);
      if (read == HeadResult::Dropped) {
        loopback_socket::close(fd);
        continue;
      }
      const std::optional<CallbackParams> params = parse_callback_request(head);
      // A redirect without this attempt's state is not the browser's: anyone on this machine can
      // reach the port, and the browser may still be on its way.
      if (!params || params->state != expected_state) {
        loopback_socket::send_all(fd, kNoContent);
        loopback_socket::finish(fd);
        continue;
      }
      loopback_socket::send_all(fd, ok_answer(params->error ? kSignInFailedPage : kSignedInPage));
      loopback_socket::finish(fd);
      drop_all();
      return *params;
    }

    if (!polled[0].ready) {
      continue;
    }
    for (;;) {
      const auto accepted = loopback_socket::accept_connection(listener.fd());
      if (!accepted) {
        drop_all();
        return std::unexpected(LoopbackError{LoopbackError::Kind::Unreadable, accepted.error()});
      }
      const int fd = *accepted;
      if (fd < 0) {
        break;
      }
      // The oldest is the one least likely to be the browser, which sends its request at once.
      if (open.size() >= kMaxOpenConnections) {
        loopback_socket::close(open.front().fd);
        open.pop_front();
      }
      now = clock.monotonic();
      const auto read_time =
          std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now), kMinReadTimeout);
      open.push_back(Connection{fd, now + read_time, {}});
    }
  }
}

}  // namespace pendulite
