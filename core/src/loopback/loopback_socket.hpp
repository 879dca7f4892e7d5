#pragma once
// The loopback receiver's few socket calls, over BSD sockets or Winsock: one listening socket on
// 127.0.0.1 and the connections it accepts, all of them non-blocking. A socket is the system's value
// (a descriptor, or a SOCKET, whose values Windows keeps within 32 bits); -1 is none.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace pendulite::loopback_socket {

struct Listening {
  int socket;
  std::uint16_t port;
};

// A listening socket on 127.0.0.1, on a port the system chose; the system's error text otherwise.
[[nodiscard]] std::expected<Listening, std::string> listen_on_loopback();

// The next waiting connection, non-blocking; -1 when none waits (a client that gave up before it was
// accepted included). The system's error text when the listener itself failed.
[[nodiscard]] std::expected<int, std::string> accept_connection(int listener);

enum class Received { Data, End, Pending, Failed };
// Reads what has arrived without waiting; `got` is the count for Data.
[[nodiscard]] Received receive(int socket, char* buffer, std::size_t size, std::size_t& got);

// Sends all of it, or stops when the peer went away.
void send_all(int socket, std::string_view bytes);

// Ends an answered connection so that the answer reaches the peer (see the implementations).
void finish(int socket);
void close(int socket);

struct Watched {
  int socket;
  bool ready = false;
};
// Waits until one of the sockets has input (or has ended) or the time is up, and marks those that
// have. False when the wait itself failed.
bool wait_readable(std::span<Watched> sockets, std::chrono::milliseconds limit);

}  // namespace pendulite::loopback_socket
