#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "loopback/loopback_socket.hpp"

namespace pendulite::loopback_socket {
namespace {

std::string os_text(int error) { return std::system_category().message(error); }

// Reads the file status flags and writes them back with O_NONBLOCK cleared or set; false when
// either fcntl call fails.
bool set_blocking(int fd, bool blocking) {
  const int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0) {
    return false;
  }
  return fcntl(fd, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK)) == 0;
}

}  // namespace

std::expected<Listening, std::string> listen_on_loopback() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return std::unexpected(os_text(errno));
  }
  // errno is saved before close because close may overwrite it; each later failure goes through
  // here so the descriptor is closed.
  const auto fail = [fd] {
    const int error = errno;
    ::close(fd);
    return std::unexpected(os_text(error));
  };
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Port 0 lets the kernel choose a free port, which getsockname reads back below.
  address.sin_port = 0;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    return fail();
  }
  // The listener must not block so that accept4 reports EAGAIN when no client is queued.
  if (!set_blocking(fd, false)) {
    return fail();
  }
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
    return fail();
  }
  // getsockname gives the port in network byte order; ntohs turns it into the caller's number.
  return Listening{fd, ntohs(bound.sin_port)};
}

std::expected<int, std::string> accept_connection(int listener) {
  // accept4 sets close-on-exec and non-blocking on the new descriptor in the same call.
  const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd >= 0) {
    return fd;
  }
  // A client that gave up before we accepted it is no reason to abandon the sign-in.
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) {
    // An interrupted call is also reported as -1, so the caller tries again after its next wait.
    return -1;
  }
  return std::unexpected(os_text(errno));
}

Received receive(int socket, char* buffer, std::size_t size, std::size_t& got) {
  // The loop repeats only when a signal interrupts recv; every other outcome returns on the first
  // pass, and `got` is written only for Data.
  for (;;) {
    const ssize_t count = ::recv(socket, buffer, size, 0);
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count < 0) {
      return (errno == EAGAIN || errno == EWOULDBLOCK) ? Received::Pending : Received::Failed;
    }
    // Zero bytes from recv means the peer shut down its side in order.
    if (count == 0) {
      return Received::End;
    }
    got = static_cast<std::size_t>(count);
    return Received::Data;
  }
}

void send_all(int socket, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a write to a vanished peer return -1 instead of raising SIGPIPE; after a
    // short write the view advances and the rest is sent.
    const ssize_t sent = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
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
void finish(int socket) {
  ::shutdown(socket, SHUT_WR);
  // The drain must not wait, and it is capped at 16 reads of 4096 bytes (64 KiB), so a peer that
  // keeps sending cannot hold up the close.
  if (set_blocking(socket, false)) {
    char discard[4096];
    for (int round = 0; round < 16; ++round) {
      if (::recv(socket, discard, sizeof discard, 0) <= 0) {
        break;
      }
    }
  }
  ::close(socket);
}

void close(int socket) { ::close(socket); }

bool wait_readable(std::span<Watched> sockets, std::chrono::milliseconds limit) {
  std::vector<pollfd> polled;
  polled.reserve(sockets.size());
  for (const Watched& watched : sockets) {
    polled.push_back(pollfd{watched.socket, POLLIN, 0});
  }
  const int ready = ::poll(polled.data(), polled.size(), static_cast<int>(limit.count()));
  for (std::size_t i = 0; i < sockets.size(); ++i) {
    // A timeout (0) or a failure (-1) leaves every entry unmarked; only a positive count lets
    // revents mark a socket.
    sockets[i].ready = ready > 0 && polled[i].revents != 0;
  }
  // An interrupted poll counts as a wait with nothing ready, so the caller simply waits again.
  return ready >= 0 || errno == EINTR;
}

}  // namespace pendulite::loopback_socket
