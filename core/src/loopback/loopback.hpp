#pragma once
// The one-shot HTTP receiver behind the redirect URI "http://127.0.0.1:<port>/callback": it waits
// for the browser to come back from the authorization page and hands over the redirect's values.
#include <chrono>
#include <cstdint>
#include <expected>
#include <stop_token>
#include <string>
#include <string_view>

#include "oauth/callback_request.hpp"
#include "platform/clock.hpp"

namespace pendulite {

struct LoopbackError {
  enum class Kind { Bind, Timeout, Unreadable, Cancelled };
  Kind kind;
  std::string message;  // the operating system's text, for Bind and Unreadable

  [[nodiscard]] std::string text() const;
};

// A listening socket on 127.0.0.1; closed when destroyed.
class LoopbackListener {
public:
  LoopbackListener(int fd, std::uint16_t port) : fd_(fd), port_(port) {}
  ~LoopbackListener();
  LoopbackListener(LoopbackListener&& other) noexcept;
  LoopbackListener& operator=(LoopbackListener&& other) noexcept;
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  [[nodiscard]] std::uint16_t port() const { return port_; }
  [[nodiscard]] int fd() const { return fd_; }
  void close();

private:
  int fd_;
  std::uint16_t port_;
};

// Page texts of the answer to the redirect; the browser shows one of them.
inline constexpr std::string_view kSignedInPage = "Pendulite Desktop is signed in. You can close this window.";
inline constexpr std::string_view kSignInFailedPage = "Pendulite Desktop could not sign in. You can close this window.";

[[nodiscard]] std::expected<LoopbackListener, LoopbackError> bind_loopback();

// Serves requests until the redirect of this attempt (the one carrying `expected_state`) arrives, the
// time-out passes or `stop` is requested (Cancelled, within a tenth of a second). Connections are read
// side by side; any other request, a redirect with another state among them, is answered and waiting
// goes on.
[[nodiscard]] std::expected<CallbackParams, LoopbackError> wait_for_callback(LoopbackListener& listener,
                                                                             std::string_view expected_state,
                                                                             std::chrono::milliseconds timeout,
                                                                             const Clock& clock,
                                                                             std::stop_token stop = {});

inline constexpr std::string_view kSignInCancelledText = "sign-in cancelled";

}  // namespace pendulite
