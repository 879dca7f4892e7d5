#include "loopback/loopback.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>

namespace pendulite {
namespace {

using TimePoint = std::chrono::steady_clock::time_point;

constexpr std::size_t kReadChunk = 512;
constexpr std::size_t kMaxHead = 16'384;
constexpr auto kAcceptPoll = std::chrono::milliseconds(25);
constexpr auto kMinReadTimeout = std::chrono::milliseconds(50);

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

enum class HeadResult { Complete, Empty, TooLarge, Unreadable };

// Reads up to the blank line that ends the head. Every read waits at most the time left; all reads
// together also stop once that time is used up, so a client trickling bytes cannot hold the wait.
HeadResult read_head(int fd, const Clock& clock, TimePoint read_end, std::string& head) {
  char chunk[kReadChunk];
  for (;;) {
    const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      return HeadResult::Unreadable;
    }
    if (got == 0) {
      return head.empty() ? HeadResult::Empty : HeadResult::Complete;
    }
    head.append(chunk, static_cast<std::size_t>(got));
    if (head.find("\r\n\r\n") != std::string::npos) {
      return HeadResult::Complete;
    }
    if (head.size() > kMaxHead) {
      return HeadResult::TooLarge;
    }
    if (clock.monotonic() >= read_end) {
      return HeadResult::Unreadable;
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
                                                               std::chrono::milliseconds timeout, const Clock& clock) {
  const TimePoint deadline = clock.monotonic() + timeout;
  for (;;) {
    const TimePoint now = clock.monotonic();
    if (now >= deadline) {
      return std::unexpected(LoopbackError{LoopbackError::Kind::Timeout, {}});
    }
    const int fd = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // A client that gave up before we accepted it is no reason to abandon the sign-in.
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) {
        std::this_thread::sleep_for(kAcceptPoll);
        continue;
      }
      return std::unexpected(LoopbackError{LoopbackError::Kind::Unreadable, os_text(errno)});
    }

    const auto read_timeout =
        std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock.monotonic()), kMinReadTimeout);
    static_cast<void>(set_blocking(fd, true));
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(read_timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((read_timeout.count() % 1000) * 1000);
    static_cast<void>(::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv));

    std::string head;
    if (read_head(fd, clock, clock.monotonic() + read_timeout, head) != HeadResult::Complete) {
      ::close(fd);  // dropped without an answer
      continue;
    }
    const std::optional<CallbackParams> params = parse_callback_request(head);
    if (!params) {
      write_all(fd, kNoContent);
      close_connection(fd);
      continue;
    }
    write_all(fd, ok_answer(params->error ? kSignInFailedPage : kSignedInPage));
    close_connection(fd);
    return *params;
  }
}

}  // namespace pendulite
