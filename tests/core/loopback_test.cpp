#include "loopback/loopback.hpp"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <array>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "support/raw_tcp.hpp"

namespace pendulite {
namespace {

using namespace std::chrono_literals;
using test::TcpClient;

constexpr std::string_view kNoContent = "HTTP/1.1 204 No Content\r\ncontent-length: 0\r\nconnection: close\r\n\r\n";
constexpr std::string_view kSignedIn =
    "HTTP/1.1 200 OK\r\ncontent-type: text/plain; charset=utf-8\r\ncontent-length: 58\r\nconnection: close\r\n\r\n"
    "Pendulite Desktop is signed in. You can close this window.";
constexpr std::string_view kFailed =
    "HTTP/1.1 200 OK\r\ncontent-type: text/plain; charset=utf-8\r\ncontent-length: 63\r\nconnection: close\r\n\r\n"
    "Pendulite Desktop could not sign in. You can close this window.";

using WaitResult = std::expected<CallbackParams, LoopbackError>;

constexpr std::string_view kState = "s";

// A listener whose wait runs on a thread of its own, as sign-in's would, while the test plays the browser.
class LoopbackTest : public ::testing::Test {
protected:
  // The redirect of this attempt carries the state kState.
  void start(std::chrono::milliseconds timeout = 300s) {
    auto bound = bind_loopback();
    ASSERT_TRUE(bound.has_value()) << bound.error().text();
    listener_.emplace(std::move(*bound));
    result_ = std::async(std::launch::async,
                         [this, timeout] { return wait_for_callback(*listener_, kState, timeout, clock_); });
  }

  [[nodiscard]] std::uint16_t port() const { return listener_->port(); }

  // Sends the bytes as one request and gives back everything answered before the receiver closed.
  std::optional<std::string> exchange(std::string_view request) {
    TcpClient client(port());
    EXPECT_TRUE(client.connected());
    client.send(request);
    return client.read_to_close();
  }

  WaitResult finish() { return result_.get(); }
  // Whether the wait is over, given ample time to end.
  bool finished() { return result_.wait_for(30s) == std::future_status::ready; }

  // These tests are about real sockets and real waits.
  SystemClock clock_;
  std::optional<LoopbackListener> listener_;
  std::future<WaitResult> result_;
};

TEST_F(LoopbackTest, FaviconFirstThenTheRedirect) {
  start();
  EXPECT_EQ(exchange("GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"), kNoContent);
  EXPECT_EQ(exchange("GET /callback?code=abc&state=s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"), kSignedIn);
  const WaitResult result = finish();
  ASSERT_TRUE(result.has_value()) << result.error().text();
  EXPECT_EQ(*result, (CallbackParams{"abc", "s", std::nullopt}));
}

TEST_F(LoopbackTest, RequestsThatAreNotTheRedirectGetNoContentAndWaitingGoesOn) {
  constexpr std::array<std::string_view, 7> kOthers{
      "GET /callback HTTP/1.1\r\n\r\n",
      "GET /callback? HTTP/1.1\r\n\r\n",
      "GET /callback?foo=bar&codes=1 HTTP/1.1\r\n\r\n",
      "GET /callback/?code=a&state=b HTTP/1.1\r\n\r\n",
      "GET /Callback?code=a&state=b HTTP/1.1\r\n\r\n",
      "GET\r\n\r\n",
      "GET /other/callback?code=a HTTP/1.1\r\n\r\n",
  };
  start();
  for (const std::string_view request : kOthers) {
    SCOPED_TRACE(request);
    EXPECT_EQ(exchange(request), kNoContent);
  }
  EXPECT_EQ(exchange("GET /callback?state=s&code=c HTTP/1.1\r\n\r\n"), kSignedIn);
  const WaitResult result = finish();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->code, "c");
}

TEST_F(LoopbackTest, AnErrorRedirectGetsTheFailurePage) {
  start();
  EXPECT_EQ(exchange("GET /callback?error=access_denied&state=s HTTP/1.1\r\n\r\n"), kFailed);
  const WaitResult result = finish();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, (CallbackParams{std::nullopt, "s", "access_denied"}));
}

TEST_F(LoopbackTest, AnyMethodAndDecodedValuesLastOneCounting) {
  start();
  const std::string post =
      "POST /callback?code=first&code=a%20b&state=x+y&state=s&error= HTTP/1.1\r\ncontent-length: 5\r\n\r\nhello";
  EXPECT_EQ(exchange(post), kFailed);  // an empty error value is still an error
  const WaitResult result = finish();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, (CallbackParams{"a b", "s", ""}));
}

TEST_F(LoopbackTest, AHeadThatEndsWithTheConnectionCounts) {
  start();
  TcpClient client(port());
  client.send("GET /callback?code=a+b&state=s\r\n");  // no blank line: the close ends the head
  client.shutdown_write();
  EXPECT_EQ(client.read_to_close(), kSignedIn);
  const WaitResult result = finish();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->code, "a b");
}

TEST_F(LoopbackTest, OversizedEmptyAndBrokenRequestsAreDroppedWithoutAnAnswer) {
  start();
  {
    TcpClient client(port());
    // The head cannot end within 16 384 bytes; whatever the receiver sends back must be nothing.
    client.send("GET /callback?code=a&state=b HTTP/1.1\r\nx-pad: " + std::string(20'000, 'p'));
    EXPECT_EQ(client.read_to_close(2s), "");
  }
  {
    TcpClient client(port());
    client.shutdown_write();
    EXPECT_EQ(client.read_to_close(2s), "");
  }
  EXPECT_EQ(exchange("GET /callback?code=ok&state=s HTTP/1.1\r\n\r\n"), kSignedIn);
  const WaitResult result = finish();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->code, "ok");
}

TEST_F(LoopbackTest, AHeadOfExactlyTheLimitIsReadFurther) {
  start();
  TcpClient client(port());
  std::string head = "GET /callback?code=big&state=s HTTP/1.1\r\nx-pad: ";
  head.append(16'384 - head.size(), 'p');
  ASSERT_EQ(head.size(), 16'384U);
  client.send(head);
  std::this_thread::sleep_for(200ms);  // let the receiver take in all 16 384 bytes first
  client.send("\r\n\r\n");
  EXPECT_EQ(client.read_to_close(), kSignedIn);
  const WaitResult result = finish();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->code, "big");
}

TEST_F(LoopbackTest, ASilentClientIsDroppedAndTheDeadlineStillHolds) {
  start(400ms);
  TcpClient silent(port());
  ASSERT_TRUE(silent.connected());
  EXPECT_EQ(silent.read_to_close(30s), "");  // closed by the receiver, without a byte
  ASSERT_TRUE(finished());
  const WaitResult result = finish();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, LoopbackError::Kind::Timeout);
  EXPECT_EQ(result.error().text(), "timed out waiting for the browser");
}

TEST_F(LoopbackTest, ATricklingClientCannotHoldTheWaitPastTheDeadline) {
  start(300ms);
  TcpClient slow(port());
  while (result_.wait_for(40ms) != std::future_status::ready && slow.send("x")) {
  }
  ASSERT_TRUE(finished());
  const WaitResult result = finish();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, LoopbackError::Kind::Timeout);
}

// A browser opens spare connections ahead of need, and any local process may connect and say
// nothing, or a byte at a time; the redirect must not queue behind them.
TEST_F(LoopbackTest, TheRedirectIsServedWhileIdleAndTricklingConnectionsStayOpen) {
  start();
  TcpClient preconnect(port());
  TcpClient silent(port());
  TcpClient trickling(port());
  ASSERT_TRUE(preconnect.connected() && silent.connected() && trickling.connected());
  ASSERT_TRUE(trickling.send("GET /callback?code=trickled"));
  std::vector<std::unique_ptr<TcpClient>> crowd;
  for (int i = 0; i < 100; ++i) {
    crowd.push_back(std::make_unique<TcpClient>(port()));
  }

  TcpClient browser(port());
  ASSERT_TRUE(browser.send("GET /callback?code=real&state=s HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(browser.read_to_close(30s), kSignedIn);
  ASSERT_TRUE(finished());
  const WaitResult result = finish();
  ASSERT_TRUE(result.has_value()) << result.error().text();
  EXPECT_EQ(result->code, "real");
  // The others are let go once the redirect has come.
  EXPECT_EQ(silent.read_to_close(30s), "");
  EXPECT_EQ(trickling.read_to_close(30s), "");
}

// The state ties a redirect to this attempt. One that lacks it or carries another is answered like
// any stray request, and the browser's own redirect can still come.
TEST_F(LoopbackTest, ARedirectWithoutThisAttemptsStateIsAnsweredAndIgnored) {
  constexpr std::array<std::string_view, 6> kForged{
      "GET /callback?code=forged&state=guessed HTTP/1.1\r\n\r\n",
      "GET /callback?code=forged HTTP/1.1\r\n\r\n",
      "GET /callback?error=access_denied HTTP/1.1\r\n\r\n",
      "GET /callback?error=access_denied&state=S HTTP/1.1\r\n\r\n",
      "GET /callback?state=s&state=x&code=forged HTTP/1.1\r\n\r\n",
      "GET /callback?state=s%00&code=forged HTTP/1.1\r\n\r\n",
  };
  start();
  for (const std::string_view request : kForged) {
    SCOPED_TRACE(request);
    EXPECT_EQ(exchange(request), kNoContent);
  }
  for (const std::string_view half : {"GET /callback?code=forged", "GET /callback?error=x&state=y HTTP/1.1\r\n"}) {
    SCOPED_TRACE(half);
    TcpClient client(port());
    client.send(half);
    client.shutdown_write();  // the head ends with the connection
    EXPECT_EQ(client.read_to_close(30s), kNoContent);
  }
  EXPECT_EQ(result_.wait_for(0s), std::future_status::timeout);

  EXPECT_EQ(exchange("GET /callback?error=access_denied&state=s HTTP/1.1\r\n\r\n"), kFailed);
  ASSERT_TRUE(finished());
  const WaitResult result = finish();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, (CallbackParams{std::nullopt, "s", "access_denied"}));
}

TEST(Loopback, BindsTheLoopbackAddressOnAFreshPort) {
  auto first = bind_loopback();
  auto second = bind_loopback();
  ASSERT_TRUE(first.has_value() && second.has_value());
  EXPECT_NE(first->port(), 0);
  EXPECT_NE(first->port(), second->port());
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  ASSERT_EQ(getsockname(first->fd(), reinterpret_cast<sockaddr*>(&bound), &length), 0);
  EXPECT_EQ(ntohl(bound.sin_addr.s_addr), INADDR_LOOPBACK);

  const std::uint16_t port = first->port();
  first->close();
  TcpClient late(port);
  EXPECT_FALSE(late.connected());
}

TEST(Loopback, ErrorTexts) {
  EXPECT_EQ((LoopbackError{LoopbackError::Kind::Bind, "Address already in use"}.text()),
            "could not bind a loopback port: Address already in use");
  EXPECT_EQ((LoopbackError{LoopbackError::Kind::Timeout, {}}.text()), "timed out waiting for the browser");
  EXPECT_EQ((LoopbackError{LoopbackError::Kind::Unreadable, "Too many open files"}.text()),
            "callback request was unreadable: Too many open files");
}

}  // namespace
}  // namespace pendulite
