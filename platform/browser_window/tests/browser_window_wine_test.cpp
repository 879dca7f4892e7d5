// The browser window built for Windows, under wine: the origin listens through Winsock on loopback,
// trades the opening secret for a session and answers a command, as on Linux.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <mutex>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "browser_main_window.hpp"
#include "support/thread_event_loop.hpp"

namespace pendulite {
namespace {

// Records each address instead of launching a browser. urls() returns a copy taken under the same
// lock, so the polling loop never reads the vector while open_url appends to it.
class RecordingOpener final : public UrlOpener {
public:
  std::expected<void, std::string> open_url(std::string_view url) override {
    std::lock_guard<std::mutex> hold(mutex_);
    urls_.emplace_back(url);
    return {};
  }
  std::vector<std::string> urls() {
    std::lock_guard<std::mutex> hold(mutex_);
    return urls_;
  }

private:
  std::mutex mutex_;
  std::vector<std::string> urls_;
};

TEST(BrowserWindowWineTest, TheOriginServesASessionAndAnswersACommand) {
  test::ThreadEventLoop loop;
  RecordingOpener opener;
  BrowserWindowOptions options;
  options.assets = browser_window_web_assets();
  // The test's own source: the agent passes the system's.
  options.random = [](std::span<std::uint8_t> out) -> std::expected<void, std::string> {
    std::random_device device;
    for (auto& byte : out) byte = static_cast<std::uint8_t>(device());
    return {};
  };
  BrowserMainWindow window(loop, opener, std::move(options));
  // Answers desktop_state with fixed JSON and any other command with an error, so the reply text
  // can be checked exactly.
  window.set_invoke_handler([](std::string command, std::string, InvokeReply reply) {
    reply(command == "desktop_state" ? std::expected<std::string, std::string>(R"({"signedIn":false})")
                                     : std::unexpected("unknown command: " + command));
  });
  window.show();
  // Polls every 10 ms, for up to 60 seconds, until show has handed an address to the opener.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (opener.urls().empty() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(opener.urls().size(), 1u);
  std::smatch match;
  const std::string url = opener.urls()[0];
  // The address carries the port, in match[1], and a 43-character secret from the letters, digits,
  // '_' and '-', after the '#' in match[2].
  ASSERT_TRUE(std::regex_match(url, match, std::regex(R"(http://127\.0\.0\.1:(\d+)/#([A-Za-z0-9_-]{43}))"))) << url;
  const int port = std::stoi(match[1].str());
  const std::string origin = "http://127.0.0.1:" + match[1].str();

  httplib::Client client("127.0.0.1", port);
  auto opening = client.Get("/");
  ASSERT_TRUE(opening);
  EXPECT_EQ(opening->status, 200);

  // Trades the secret for a session. The Origin header names the address the browser was given,
  // and a 204 with Set-Cookie is expected.
  auto session =
      client.Post("/session", {{"Origin", origin}}, R"({"secret":")" + match[2].str() + R"("})", "application/json");
  ASSERT_TRUE(session);
  ASSERT_EQ(session->status, 204);
  const std::string set_cookie = session->get_header_value("Set-Cookie");
  // Keeps only the name=value part before the first ';' to send back as a Cookie header.
  const std::string cookie = set_cookie.substr(0, set_cookie.find(';'));

  // Asking for identity encoding keeps the body uncompressed, so find can search it for the bridge
  // script.
  auto page = client.Get("/app/", {{"Cookie", cookie}, {"Accept-Encoding", "identity"}});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("/pendulite-bridge.js"), std::string::npos);

  auto state = client.Post("/invoke", {{"Origin", origin}, {"Cookie", cookie}}, R"({"command":"desktop_state"})",
                           "application/json");
  ASSERT_TRUE(state);
  // The handler's value comes back wrapped in an ok/value object.
  EXPECT_EQ(state->body, R"({"ok":true,"value":{"signedIn":false}})");

  // The same valid cookie with a Host naming another name on the same port is refused with 421.
  auto rebound = client.Get("/app/", {{"Cookie", cookie}, {"Host", "evil.example:" + match[1].str()}});
  ASSERT_TRUE(rebound);
  EXPECT_EQ(rebound->status, 421);
}

}  // namespace
}  // namespace pendulite
