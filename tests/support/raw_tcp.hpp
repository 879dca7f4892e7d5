/*
 * Gives tests a raw TCP client on loopback and an HTTP server that answers each request through a
 * test's handler, one thread per connection. The raw namespace covers the differences between
 * Winsock and POSIX behind one socket type, a no-socket value, send flags and a one-socket poll,
 * so TcpClient builds on both. The server binds a port the system picks, runs an accept thread
 * that starts a worker for each connection, and records each complete request under a mutex before
 * asking the handler for the reply. Its destructor shuts things down in a fixed order so that
 * every thread can be joined.
 */
#pragma once
// Plain TCP on 127.0.0.1 for tests that must see or write the exact bytes of an HTTP exchange:
// a client socket, and a tiny server whose answers a test scripts per request.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace pendulite::test {

// The client's few calls over BSD sockets or Winsock (the Windows tests use the client too).
namespace raw {
#ifdef _WIN32
using Socket = SOCKET;
inline constexpr Socket kNoSocket = INVALID_SOCKET;
// Winsock takes no per-call flag against SIGPIPE, so sends pass 0.
inline constexpr int kNoSignal = 0;
inline constexpr int kShutWrite = SD_SEND;
inline Socket open_socket() {
  // WSAStartup runs once per process, on first use, through this static's initialiser; if it
  // fails, every later open_socket returns INVALID_SOCKET.
  static const bool started = [] {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started ? ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP) : INVALID_SOCKET;
}
inline void close_socket(Socket socket) { ::closesocket(socket); }
inline int poll_one(WSAPOLLFD& polled, int milliseconds) { return ::WSAPoll(&polled, 1, milliseconds); }
#else
using Socket = int;
inline constexpr Socket kNoSocket = -1;
// MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising SIGPIPE, which
// would end the test process.
inline constexpr int kNoSignal = MSG_NOSIGNAL;
inline constexpr int kShutWrite = SHUT_WR;
// SOCK_CLOEXEC keeps the socket out of the children the tests spawn, so no child holds a
// connection open after the test closes it.
inline Socket open_socket() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }
inline void close_socket(Socket socket) { ::close(socket); }
inline int poll_one(pollfd& polled, int milliseconds) { return ::poll(&polled, 1, milliseconds); }
#endif
}  // namespace raw

class TcpClient {
public:
  explicit TcpClient(std::uint16_t port) {
    fd_ = raw::open_socket();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A blocking connect; failure is only recorded in connected_, and the destructor still closes
    // the socket.
    connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ~TcpClient() {
    if (fd_ != raw::kNoSocket) {
      raw::close_socket(fd_);
    }
  }
  TcpClient(const TcpClient&) = delete;
  TcpClient& operator=(const TcpClient&) = delete;

  [[nodiscard]] bool connected() const { return connected_; }
  // False when the peer reset the connection part-way.
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      // Loops because send may take only part of the buffer; the int cast matches the Winsock
      // signature.
      const auto sent = ::send(fd_, bytes.data(), static_cast<int>(bytes.size()), raw::kNoSignal);
      if (sent <= 0) {
        return false;
      }
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }
  // Everything the peer writes until it closes, or until the wait runs out (then nothing).
  [[nodiscard]] std::optional<std::string> read_to_close(std::chrono::milliseconds wait = std::chrono::seconds(10)) {
    std::string out;
    const auto end = std::chrono::steady_clock::now() + wait;
    for (;;) {
      // The time left is recomputed each turn, so many small arrivals cannot stretch the total
      // wait past `wait`.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        return std::nullopt;
      }
#ifdef _WIN32
      WSAPOLLFD p{fd_, POLLRDNORM, 0};
#else
      pollfd p{fd_, POLLIN, 0};
#endif
      // A timeout (0) or a poll error gives nothing, even when some bytes have already arrived.
      if (raw::poll_one(p, static_cast<int>(left.count())) <= 0) {
        return std::nullopt;
      }
      char buffer[4096];
      const auto got = ::recv(fd_, buffer, sizeof buffer, 0);
      if (got <= 0) {
        return out;  // orderly close, or a reset after whatever arrived
      }
      out.append(buffer, static_cast<std::size_t>(got));
    }
  }
  // Sends FIN so a server reading to end of stream sees the request end, while this side can still
  // read the answer.
  void shutdown_write() { ::shutdown(fd_, raw::kShutWrite); }

private:
  raw::Socket fd_ = raw::kNoSocket;
  bool connected_ = false;
};

#ifndef _WIN32
// Serves each connection on a thread of its own: reads the head and a Content-Length body, hands the
// raw request to the handler and writes back what it returns (nothing: the connection is held open
// without an answer until the server stops).
class ScriptedHttpServer {
public:
  using Handler = std::function<std::optional<std::string>(const std::string& raw_request)>;

  explicit ScriptedHttpServer(Handler handler) : handler_(std::move(handler)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    (void)::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::listen(listener_, 64);
    // sin_port is still 0 from the zero initialisation, so bind chose a free port; getsockname
    // reads it back into port_.
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // The accept thread starts last, once listener_ and port_ are set, since it uses listener_ at
    // once.
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~ScriptedHttpServer() {
    // stopping_ is set before the listener is shut down, so the accept loop, woken by the failing
    // accept, returns instead of retrying.
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    ::close(listener_);
    // Workers are moved out under the lock and joined after it is released, since each worker's
    // finish takes the same lock and could not proceed while it is held.
    std::vector<std::thread> workers;
    {
      std::lock_guard<std::mutex> held(mutex_);
      // Shutting down each open connection wakes a worker blocked in recv, including one holding a
      // connection open after its handler returned nothing.
      for (const int fd : open_) {
        ::shutdown(fd, SHUT_RDWR);
      }
      workers.swap(workers_);
    }
    for (auto& worker : workers) {
      worker.join();
    }
  }
  ScriptedHttpServer(const ScriptedHttpServer&) = delete;
  ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

  [[nodiscard]] std::uint16_t port() const { return port_; }
  [[nodiscard]] std::string url(std::string_view path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  [[nodiscard]] std::vector<std::string> requests() const {
    std::lock_guard<std::mutex> held(mutex_);
    // Returns a copy, so a test can read it while workers keep appending.
    return requests_;
  }

private:
  void accept_loop() {
    for (;;) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (stopping_) {
          return;
        }
        // Other accept failures are retried while the server runs.
        continue;
      }
      // open_ and workers_ change under mutex_, since workers remove their fds from open_ at the
      // same time.
      std::lock_guard<std::mutex> held(mutex_);
      open_.push_back(fd);
      workers_.emplace_back([this, fd] { serve(fd); });
    }
  }

  void serve(int fd) {
    // Each turn serves one request, so a kept-alive connection can carry several in turn.
    for (;;) {
      std::string raw;
      char buffer[65536];
      std::size_t head_end = std::string::npos;
      // Reads until the blank line that ends the head; the bytes read may already hold part of the
      // body.
      while ((head_end = raw.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) {
          return finish(fd);
        }
        raw.append(buffer, static_cast<std::size_t>(got));
      }
      std::size_t body_length = 0;
      const std::string head = lower(raw.substr(0, head_end));
      if (const auto at = head.find("\r\ncontent-length:"); at != std::string::npos) {
        // 17 is the length of "\r\ncontent-length:" (2 + 15), so the substring starts at the
        // value, and stoul skips the spaces before it. Searching the lowered head makes the name
        // case-insensitive, and the leading CRLF keeps the request line from matching.
        body_length = std::stoul(head.substr(at + 17));
      }
      // A whole request is the head, the 4-byte blank line and the body: a 100-byte head with
      // Content-Length 20 needs 124 bytes.
      while (raw.size() < head_end + 4 + body_length) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) {
          return finish(fd);
        }
        raw.append(buffer, static_cast<std::size_t>(got));
      }
      {
        std::lock_guard<std::mutex> held(mutex_);
        requests_.push_back(raw);
      }
      // The handler runs outside the lock, so it may call requests() itself.
      const std::optional<std::string> answer = handler_(raw);
      if (!answer) {
        // No answer: the connection is read and discarded until the client closes it or the
        // destructor shuts it down.
        while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
        }
        return finish(fd);
      }
      std::string_view rest = *answer;
      while (!rest.empty()) {
        const ssize_t sent = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (sent <= 0) {
          return finish(fd);
        }
        rest.remove_prefix(static_cast<std::size_t>(sent));
      }
      // A close header in the answer ends the connection after the write; otherwise the loop waits
      // for the next request.
      if (lower(*answer).find("connection: close") != std::string::npos) {
        return finish(fd);
      }
    }
  }

  void finish(int fd) {
    std::lock_guard<std::mutex> held(mutex_);
    // The fd leaves open_ before it is closed, both under the lock, so the destructor never shuts
    // down a number that was closed and may have been reused.
    std::erase(open_, fd);
    ::close(fd);
  }

  // Lowers only ASCII letters, which is all the header matching needs.
  static std::string lower(std::string text) {
    for (char& c : text) {
      if (c >= 'A' && c <= 'Z') {
        c = static_cast<char>(c - 'A' + 'a');
      }
    }
    return text;
  }

  Handler handler_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  // Atomic because the destructor's thread writes it while the accept thread reads it.
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::vector<int> open_;
  std::vector<std::thread> workers_;
  std::vector<std::string> requests_;
};

#endif

}  // namespace pendulite::test
