#include "loopback/loopback.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <system_error>
#include <thread>
#include <vector>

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

std::string os_text(int error) { return std::system_category().message(error); }

LoopbackError bind_error(int error) { return {LoopbackError::Kind::Bind, os_text(error)}; }

bool set_blocking(int fd, bool blocking) {
  const int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0) {
    return false;
  }
  return fcntl(fd, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK)) == 0;
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) {
      continue;
    }
    if (sent <= 0) {
      return;  // the browser went away; nothing to tell it
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

// Closing with unread input makes the kernel reset the connection, and the browser may then lose
// the answer already sent; so say we are done writing and discard whatever is already waiting.
void close_connection(int fd) {
  ::shutdown(fd, SHUT_WR);
  if (set_blocking(fd, false)) {
    char discard[4096];
    for (int round = 0; round < 16; ++round) {
      if (::recv(fd, discard, sizeof discard, 0) <= 0) {
        break;
      }
    }
  }
  ::close(fd);
}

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
    const ssize_t got = ::recv(connection.fd, chunk, sizeof chunk, 0);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      return (errno == EAGAIN || errno == EWOULDBLOCK) ? HeadResult::Pending : HeadResult::Dropped;
    }
    if (got == 0) {
      return connection.head.empty() ? HeadResult::Dropped : HeadResult::Complete;
    }
    connection.head.append(chunk, static_cast<std::size_t>(got));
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
    ::close(fd_);
    fd_ = -1;
  }
}

std::expected<LoopbackListener, LoopbackError> bind_loopback() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return std::unexpected(bind_error(errno));
  }
  const auto fail = [fd] {
    const int error = errno;
    ::close(fd);
    return std::unexpected(bind_error(error));
  };
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = 0;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    return fail();
  }
  if (!set_blocking(fd, false)) {
    return fail();
  }
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
    return fail();
  }
  return LoopbackListener(fd, ntohs(bound.sin_port));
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
      ::close(connection.fd);
    }
    open.clear();
  };
  std::vector<pollfd> polled;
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
      ::close(connection.fd);
      return true;
    });

    TimePoint wake = deadline;
    polled.assign(1, pollfd{listener.fd(), POLLIN, 0});
    for (const Connection& connection : open) {
      polled.push_back(pollfd{connection.fd, POLLIN, 0});
      wake = std::min(wake, connection.read_end);
    }
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(wake - now);
    const int ready =
        ::poll(polled.data(), polled.size(), static_cast<int>(std::min<std::int64_t>(wait.count(), longest_poll_ms)));
    if (ready < 0 && errno != EINTR) {
      // Not expected on valid descriptors; the accept polling below still works without it.
      std::this_thread::sleep_for(kAcceptPoll);
    }
    if (ready <= 0) {
      continue;
    }

    // Heads that arrived, in the order their connections were accepted.
    std::size_t index = 1;
    for (auto it = open.begin(); it != open.end(); ++index) {
      if (polled[index].revents == 0) {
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
        ::close(fd);
        continue;
      }
      const std::optional<CallbackParams> params = parse_callback_request(head);
      // A redirect without this attempt's state is not the browser's: anyone on this machine can
      // reach the port, and the browser may still be on its way.
      if (!params || params->state != expected_state) {
        write_all(fd, kNoContent);
        close_connection(fd);
        continue;
      }
      write_all(fd, ok_answer(params->error ? kSignInFailedPage : kSignedInPage));
      close_connection(fd);
      drop_all();
      return *params;
    }

    if (polled[0].revents == 0) {
      continue;
    }
    for (;;) {
      const int fd = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        // A client that gave up before we accepted it is no reason to abandon the sign-in.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) {
          break;
        }
        const int error = errno;
        drop_all();
        return std::unexpected(LoopbackError{LoopbackError::Kind::Unreadable, os_text(error)});
      }
      // The oldest is the one least likely to be the browser, which sends its request at once.
      if (open.size() >= kMaxOpenConnections) {
        ::close(open.front().fd);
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
