#pragma once
// A tiny HTTP server on 127.0.0.1 over Winsock whose answers a test scripts per request, as
// tests/support/raw_tcp.hpp has it on Linux: each connection on a thread of its own; the head and a
// Content-Length body are read, the raw request handed to the handler, and what it returns written
// back (nothing: the connection is held open without an answer until the server stops). Sockets wait
// on events together with the server's stop event, so that stopping never waits on a client that keeps
// its connection open (WinHTTP pools idle connections for half a minute).
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace pendulite::test {

class ScriptedHttpServer {
public:
  using Handler = std::function<std::optional<std::string>(const std::string& raw_request)>;

  explicit ScriptedHttpServer(Handler handler) : handler_(std::move(handler)) {
    WSADATA data{};
    WSAStartup(MAKEWORD(2, 2), &data);
    stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    listener_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    static_cast<void>(::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address));
    ::listen(listener_, 64);
    int length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~ScriptedHttpServer() {
    SetEvent(stop_);
    acceptor_.join();
    ::closesocket(listener_);
    std::vector<std::thread> workers;
    {
      std::lock_guard<std::mutex> held(mutex_);
      workers.swap(workers_);
    }
    for (auto& worker : workers) worker.join();
    CloseHandle(stop_);
    WSACleanup();
  }
  ScriptedHttpServer(const ScriptedHttpServer&) = delete;
  ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

  [[nodiscard]] std::uint16_t port() const { return port_; }
  [[nodiscard]] std::string url(std::string_view path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  [[nodiscard]] std::vector<std::string> requests() const {
    std::lock_guard<std::mutex> held(mutex_);
    return requests_;
  }

private:
  // Waits until the socket may have one of the events (the caller tries again either way); false when
  // the server stops. The wait also ends every 50 ms, so that a network event the system failed to
  // signal (wine has been seen to lose one) delays the answer instead of hanging the test.
  bool wait_for(SOCKET socket, WSAEVENT event, long what) {
    WSANETWORKEVENTS happened{};
    WSAEnumNetworkEvents(socket, event, &happened);
    if ((happened.lNetworkEvents & what) != 0) return true;
    const HANDLE handles[2] = {event, stop_};
    return WaitForMultipleObjects(2, handles, FALSE, 50) != WAIT_OBJECT_0 + 1;
  }

  void accept_loop() {
    const WSAEVENT event = WSACreateEvent();
    WSAEventSelect(listener_, event, FD_ACCEPT);
    for (;;) {
      const SOCKET socket = ::accept(listener_, nullptr, nullptr);
      if (socket == INVALID_SOCKET) {
        if (WSAGetLastError() != WSAEWOULDBLOCK || !wait_for(listener_, event, FD_ACCEPT)) break;
        continue;
      }
      std::lock_guard<std::mutex> held(mutex_);
      workers_.emplace_back([this, socket] { serve(socket); });
    }
    WSACloseEvent(event);
  }

  // What arrives: the byte count, 0 when the peer closed, -1 on a failure or when the server stops.
  int receive(SOCKET socket, WSAEVENT event, char* buffer, int size) {
    for (;;) {
      const int got = ::recv(socket, buffer, size, 0);
      if (got >= 0) return got;
      if (WSAGetLastError() != WSAEWOULDBLOCK || !wait_for(socket, event, FD_READ | FD_CLOSE)) return -1;
    }
  }

  bool send_all(SOCKET socket, WSAEVENT event, std::string_view rest) {
    while (!rest.empty()) {
      const int chunk = static_cast<int>(std::min<std::size_t>(rest.size(), 1 << 20));
      const int sent = ::send(socket, rest.data(), chunk, 0);  // NOLINT(bugprone-suspicious-stringview-data-usage)
      if (sent > 0) {
        rest.remove_prefix(static_cast<std::size_t>(sent));
        continue;
      }
      if (WSAGetLastError() != WSAEWOULDBLOCK || !wait_for(socket, event, FD_WRITE | FD_CLOSE)) return false;
    }
    return true;
  }

  void serve(SOCKET socket) {
    const WSAEVENT event = WSACreateEvent();
    WSAEventSelect(socket, event, FD_READ | FD_WRITE | FD_CLOSE);
    serve(socket, event);
    WSACloseEvent(event);
    ::closesocket(socket);
  }

  void serve(SOCKET socket, WSAEVENT event) {
    std::vector<char> buffer(65536);
    for (;;) {
      std::string raw;
      std::size_t head_end = std::string::npos;
      while ((head_end = raw.find("\r\n\r\n")) == std::string::npos) {
        const int got = receive(socket, event, buffer.data(), static_cast<int>(buffer.size()));
        if (got <= 0) return;
        raw.append(buffer.data(), static_cast<std::size_t>(got));
      }
      std::size_t body_length = 0;
      const std::string head = lower(raw.substr(0, head_end));
      if (const auto at = head.find("\r\ncontent-length:"); at != std::string::npos) {
        body_length = std::stoul(head.substr(at + 17));
      }
      while (raw.size() < head_end + 4 + body_length) {
        const int got = receive(socket, event, buffer.data(), static_cast<int>(buffer.size()));
        if (got <= 0) return;
        raw.append(buffer.data(), static_cast<std::size_t>(got));
      }
      {
        std::lock_guard<std::mutex> held(mutex_);
        requests_.push_back(raw);
      }
      const std::optional<std::string> answer = handler_(raw);
      if (!answer) {
        while (receive(socket, event, buffer.data(), static_cast<int>(buffer.size())) > 0) {
        }
        return;
      }
      if (!send_all(socket, event, *answer)) return;
      if (lower(*answer).find("connection: close") != std::string::npos) {
        ::shutdown(socket, SD_SEND);
        return;
      }
    }
  }

  static std::string lower(std::string text) {
    for (char& c : text) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
  }

  Handler handler_;
  SOCKET listener_ = INVALID_SOCKET;
  std::uint16_t port_ = 0;
  HANDLE stop_ = nullptr;
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::vector<std::thread> workers_;
  std::vector<std::string> requests_;
};

}  // namespace pendulite::test
