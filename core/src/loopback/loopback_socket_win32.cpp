#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>
#include <vector>

#include "fs/win32_error.hpp"
#include "loopback/loopback_socket.hpp"

// Winsock, with the same behaviour as the BSD sockets elsewhere. Windows keeps socket values within
// 32 bits (so that 32- and 64-bit processes can share them), which lets them travel as an int.
namespace pendulite::loopback_socket {
namespace {

std::string os_text(int error) { return win32_error(static_cast<unsigned long>(error)).message(); }

// Winsock is started once for the process and left running: other parts may use it too.
int start_winsock() {
  static std::once_flag once;
  static int result = 0;
  std::call_once(once, [] {
    WSADATA data{};
    result = WSAStartup(MAKEWORD(2, 2), &data);
  });
  return result;
}

SOCKET as_socket(int socket) { return static_cast<SOCKET>(static_cast<unsigned int>(socket)); }
int from_socket(SOCKET socket) { return static_cast<int>(static_cast<unsigned int>(socket)); }

bool set_non_blocking(SOCKET socket) {
  u_long on = 1;
  return ioctlsocket(socket, FIONBIO, &on) == 0;
}

}  // namespace

std::expected<Listening, std::string> listen_on_loopback() {
  if (const int started = start_winsock(); started != 0) {
    return std::unexpected(os_text(started));
  }
  // Not inherited by programs the agent starts.
  const SOCKET socket = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (socket == INVALID_SOCKET) {
    return std::unexpected(os_text(WSAGetLastError()));
  }
  const auto fail = [socket] {
    const int error = WSAGetLastError();
    closesocket(socket);
    return std::unexpected(os_text(error));
  };
  // Without this another program could bind the same port with SO_REUSEADDR and take the redirect.
  BOOL exclusive = TRUE;
  if (setsockopt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
                 sizeof exclusive) != 0) {
    return fail();
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = 0;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(socket, SOMAXCONN) != 0) {
    return fail();
  }
  if (!set_non_blocking(socket)) {
    return fail();
  }
  sockaddr_in bound{};
  int length = sizeof bound;
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
    return fail();
  }
  return Listening{from_socket(socket), ntohs(bound.sin_port)};
}

std::expected<int, std::string> accept_connection(int listener) {
  const SOCKET socket = ::accept(as_socket(listener), nullptr, nullptr);
  if (socket != INVALID_SOCKET) {
    // An accepted socket takes over the listener's mode; said again so it never blocks the wait.
    set_non_blocking(socket);
    return from_socket(socket);
  }
  const int error = WSAGetLastError();
  // A client that gave up before we accepted it is no reason to abandon the sign-in.
  if (error == WSAEWOULDBLOCK || error == WSAEINTR || error == WSAECONNABORTED || error == WSAECONNRESET) {
    return -1;
  }
  return std::unexpected(os_text(error));
}

Received receive(int socket, char* buffer, std::size_t size, std::size_t& got) {
  const int count = ::recv(as_socket(socket), buffer, static_cast<int>(size), 0);
  if (count < 0) {
    return WSAGetLastError() == WSAEWOULDBLOCK ? Received::Pending : Received::Failed;
  }
  if (count == 0) {
    return Received::End;
  }
  got = static_cast<std::size_t>(count);
  return Received::Data;
}

void send_all(int socket, std::string_view bytes) {
  while (!bytes.empty()) {
    const int sent = ::send(as_socket(socket), bytes.data(), static_cast<int>(bytes.size()), 0);
    if (sent <= 0) {
      return;  // the browser went away; nothing to tell it
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

// Closing with unread input resets the connection, and the browser may then lose the answer already
// sent; so say we are done writing and discard whatever is already waiting.
void finish(int socket) {
  ::shutdown(as_socket(socket), SD_SEND);
  char discard[4096];
  for (int round = 0; round < 16; ++round) {
    if (::recv(as_socket(socket), discard, sizeof discard, 0) <= 0) {
      break;
    }
  }
  closesocket(as_socket(socket));
}

void close(int socket) { closesocket(as_socket(socket)); }

bool wait_readable(std::span<Watched> sockets, std::chrono::milliseconds limit) {
  std::vector<WSAPOLLFD> polled;
  polled.reserve(sockets.size());
  for (const Watched& watched : sockets) {
    polled.push_back(WSAPOLLFD{as_socket(watched.socket), POLLRDNORM, 0});
  }
  const int ready = WSAPoll(polled.data(), static_cast<ULONG>(polled.size()), static_cast<INT>(limit.count()));
  for (std::size_t i = 0; i < sockets.size(); ++i) {
    sockets[i].ready = ready > 0 && polled[i].revents != 0;
  }
  return ready >= 0;
}

}  // namespace pendulite::loopback_socket
