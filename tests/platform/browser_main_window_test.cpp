// The browser window over real loopback HTTP: the opening address and its one-time secret, the
// session cookie, the Host and Origin checks, commands and events over the bridge's endpoints.
#include "browser_main_window.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

#include "crypto/base64.hpp"
#include "crypto/random.hpp"
#include "crypto/sha256.hpp"
#include "gzip_asset.hpp"
#include "gzip_assets.hpp"
#include "session_book.hpp"
#include "support/process.hpp"
#include "support/thread_event_loop.hpp"

namespace pendulite {
namespace {

using namespace std::chrono_literals;
constexpr auto kPatience = 30s;  // only bounds a hang

// Waits on the condition with the suite's shared helper; the deadline only bounds a hang.
bool eventually(const std::function<bool()>& ready) { return test::wait_until(ready, kPatience); }

using ThreadLoop = test::ThreadEventLoop;

// Records every address the window asks to open instead of launching anything, so tests can read
// the port and secret back from it. The mutex is there because show() can run on the event-loop
// thread while the test thread reads the list.
class RecordingOpener final : public UrlOpener {
public:
  // Always succeeds, so none of these tests takes the path where opening the address fails.
  std::expected<void, std::string> open_url(std::string_view url) override {
    std::lock_guard<std::mutex> hold(mutex_);
    urls_.emplace_back(url);
    return {};
  }
  // Returns a copy, so callers can index and iterate without holding the lock while the opener
  // keeps appending.
  std::vector<std::string> urls() {
    std::lock_guard<std::mutex> hold(mutex_);
    return urls_;
  }

private:
  std::mutex mutex_;
  std::vector<std::string> urls_;
};

struct Opened {
  std::uint16_t port = 0;
  std::string secret;
  [[nodiscard]] std::string host() const { return "127.0.0.1:" + std::to_string(port); }
  [[nodiscard]] std::string origin() const { return "http://" + host(); }
};

class BrowserMainWindowTest : public ::testing::Test {
protected:
  // Every test starts with a window built on the default options. Tests that need another
  // idle_stop call make_window again, which replaces this one.
  BrowserMainWindowTest() { make_window(); }

  // Resets window_ first, so the old window and its server are destroyed before the next is built.
  // Its clock is now_, which moves only through advance(), so tests can step exactly to either
  // side of an expiry.
  void make_window(std::chrono::milliseconds idle_stop = std::chrono::minutes(2)) {
    window_.reset();
    BrowserWindowOptions options;
    options.assets = browser_window_web_assets();
    // Real random bytes, so secrets and session ids differ on every run; the tests match them by
    // shape, never by value.
    options.random = [](std::span<std::uint8_t> out) { return random_bytes(out); };
    options.idle_stop = idle_stop;
    options.keep_alive = 50ms;
    // Reads now_ atomically because the window may call this from a thread other than the one
    // running advance().
    options.now = [this] {
      return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(now_.load()));
    };
    window_ = std::make_unique<BrowserMainWindow>(loop_, opener_, std::move(options));
    // Records the thread each command ran on; the session test compares it with the loop's thread.
    // "desktop_state" replies at once, "echo" replies later from another thread, and anything else
    // fails. The window must wrap each of these replies as {"ok":...} for the page.
    window_->set_invoke_handler([this](std::string command, std::string args, InvokeReply reply) {
      invoked_on_ = std::this_thread::get_id();
      if (command == "desktop_state") {
        reply(R"({"signedIn":false,"serverUrl":"https://standin.test"})");
      } else if (command == "echo") {
        // Answered later, from another thread, as worker-task commands are.
        std::thread([args, reply] { reply(args); }).detach();
      } else {
        reply(std::unexpected("unknown command: " + command));
      }
    });
    // Collects each event as "name payload" under mutex_, since the window may call this off the
    // test thread.
    window_->set_page_event_handler([this](std::string event, std::string payload) {
      std::lock_guard<std::mutex> hold(mutex_);
      page_events_.push_back(event + " " + payload);
    });
  }

  // now_ holds raw steady_clock ticks. A caller's minutes(2) converts to steady_clock::duration on
  // the way in, so count() is in the same unit as now_.
  void advance(std::chrono::steady_clock::duration by) { now_ += by.count(); }

  Opened open() {
    const std::size_t before = opener_.urls().size();
    window_->show();
    EXPECT_TRUE(eventually([&] { return opener_.urls().size() > before; }));
    const std::string url = opener_.urls().back();
    std::smatch match;
    // 43 base64url characters is the unpadded length of 32 bytes.
    static const std::regex kAddress(R"(http://127\.0\.0\.1:(\d+)/#([A-Za-z0-9_-]{43}))");
    EXPECT_TRUE(std::regex_match(url, match, kAddress)) << url;
    return Opened{static_cast<std::uint16_t>(std::stoi(match[1].str())), match[2].str()};
  }

  // Uses a fresh client per call, so no connection is shared between requests. The body is always
  // sent as application/json.
  static httplib::Result post(const Opened& at, const std::string& path, const std::string& body,
                              httplib::Headers headers) {
    httplib::Client client("127.0.0.1", at.port);
    return client.Post(path.c_str(), headers, body, "application/json");
  }

  // Trades the secret for a session; the cookie's "name=value".
  static std::string session(const Opened& at) {
    // Sends the right Origin and no cookie. It returns "" on a failed request, so callers can test
    // for emptiness. Everything from the first ';' is dropped: "pendulite_5123=x; Path=/;
    // HttpOnly" becomes "pendulite_5123=x", ready to send back as a Cookie header.
    auto answer = post(at, "/session", R"({"secret":")" + at.secret + R"("})", {{"Origin", at.origin()}});
    EXPECT_TRUE(answer);
    if (!answer) return {};
    EXPECT_EQ(answer->status, 204);
    const std::string cookie = answer->get_header_value("Set-Cookie");
    return cookie.substr(0, cookie.find(';'));
  }

  std::vector<std::string> page_events() {
    std::lock_guard<std::mutex> hold(mutex_);
    return page_events_;
  }

  ThreadLoop loop_;
  RecordingOpener opener_;
  // Starts one hour of ticks past the clock's epoch. It is atomic because the window's now
  // callback reads it while advance() writes it.
  std::atomic<std::chrono::steady_clock::rep> now_{std::chrono::steady_clock::duration(std::chrono::hours(1)).count()};
  std::unique_ptr<BrowserMainWindow> window_;
  // Keeps its default id until a command handler runs; the refusal test relies on that to prove no
  // handler ran.
  std::atomic<std::thread::id> invoked_on_;
  std::mutex mutex_;
  std::vector<std::string> page_events_;
};

// Reads an event stream on a thread of its own until told to stop.
class EventReader {
public:
  // The content receiver returns !stop_, so the first chunk that arrives after stop() sets the
  // flag makes the read end. The result is stored as status -1, since a cancelled or failed
  // request yields no response.
  EventReader(const Opened& at, std::string cookie) : client_("127.0.0.1", at.port) {
    thread_ = std::thread([this, cookie = std::move(cookie)] {
      auto answer = client_.Get("/events", {{"Cookie", cookie}}, [&](const char* data, std::size_t size) {
        std::lock_guard<std::mutex> hold(mutex_);
        text_.append(data, size);
        return !stop_;
      });
      std::lock_guard<std::mutex> hold(mutex_);
      status_ = answer ? answer->status : -1;
      done_ = true;
    });
  }
  // Stops on destruction, so a reader leaving scope ends its connection; the idle-stop test uses
  // this to make the page go away.
  ~EventReader() { stop(); }
  // Sets the flag under the lock before joining, so the reading thread sees it on its next chunk;
  // join then waits for that thread to finish.
  void stop() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      stop_ = true;
    }
    if (thread_.joinable()) thread_.join();
  }
  std::string text() {
    std::lock_guard<std::mutex> hold(mutex_);
    return text_;
  }
  bool done() {
    std::lock_guard<std::mutex> hold(mutex_);
    return done_;
  }
  int status() {
    std::lock_guard<std::mutex> hold(mutex_);
    return status_;
  }

private:
  // Declared before thread_, so it exists before the thread starts using it, and stop() joins that
  // thread before any member is destroyed.
  httplib::Client client_;
  std::mutex mutex_;
  std::string text_;
  bool stop_ = false;
  bool done_ = false;
  int status_ = 0;
  std::thread thread_;
};

// The three calls in one posted task must yield exactly one opened address. A second task waited
// on afterwards makes sure no later open from the first task is still pending when the count is
// checked.
TEST_F(BrowserMainWindowTest, ShowFocusAndUnminimizeTogetherOpenOneAddressWithTheSecretInItsFragment) {
  // As the agent asks for its window: the three calls in one turn of its event loop.
  loop_.post([&] {
    window_->unminimize();
    window_->show();
    window_->focus();
  });
  ASSERT_TRUE(eventually([&] { return !opener_.urls().empty(); }));
  // A later turn of the event loop: everything posted before this has run.
  std::atomic<bool> turned = false;
  loop_.post([&] { turned = true; });
  ASSERT_TRUE(eventually([&] { return turned.load(); }));
  ASSERT_EQ(opener_.urls().size(), 1u);
  EXPECT_TRUE(std::regex_match(opener_.urls()[0], std::regex(R"(http://127\.0\.0\.1:\d+/#[A-Za-z0-9_-]{43})")));
  // Once the address is opened, the window reports a listening port. It is not visible yet,
  // because only an open event stream makes it visible, as the later tests show.
  EXPECT_NE(window_->port(), 0);
  EXPECT_FALSE(window_->is_visible());
  EXPECT_EQ(window_->page_url(), std::nullopt);
  EXPECT_EQ(window_->run_script("1").error(), "not available in the browser window");
}

// The first exchange gets 204 with the cookie. Reusing the same secret gets 403 and no cookie, and
// so does a 43-character secret that was never issued.
TEST_F(BrowserMainWindowTest, TheSecretBuysOneSessionOnce) {
  const Opened at = open();
  auto first = post(at, "/session", R"({"secret":")" + at.secret + R"("})", {{"Origin", at.origin()}});
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 204);
  const std::string cookie = first->get_header_value("Set-Cookie");
  // The port is part of the cookie's name, so windows on different ports do not share one name.
  // HttpOnly hides the cookie from page scripts, and SameSite=Strict keeps it off cross-site
  // requests.
  EXPECT_TRUE(std::regex_match(cookie, std::regex("pendulite_" + std::to_string(at.port) +
                                                  "=[A-Za-z0-9_-]{43}; Path=/; HttpOnly; SameSite=Strict")))
      << cookie;

  auto again = post(at, "/session", R"({"secret":")" + at.secret + R"("})", {{"Origin", at.origin()}});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 403);
  EXPECT_EQ(again->get_header_value("Set-Cookie"), "");

  auto guessed =
      post(at, "/session", R"({"secret":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"})", {{"Origin", at.origin()}});
  ASSERT_TRUE(guessed);
  EXPECT_EQ(guessed->status, 403);
}

// The secret lives two minutes from its show(). At 2 min + 1 ms it is refused. A new secret issued
// at the advanced time is still accepted 1 ms before its own two minutes end.
TEST_F(BrowserMainWindowTest, AnExpiredSecretIsRefused) {
  const Opened at = open();
  advance(std::chrono::minutes(2) + 1ms);
  auto late = post(at, "/session", R"({"secret":")" + at.secret + R"("})", {{"Origin", at.origin()}});
  ASSERT_TRUE(late);
  EXPECT_EQ(late->status, 403);

  // Just before expiry it still works.
  const Opened fresh = open();
  advance(std::chrono::minutes(2) - 1ms);
  EXPECT_FALSE(session(fresh).empty());
}

// One refused request and the status expected for it. When cookie is false, no Cookie header is
// sent. extra_header is written as "Name: value".
struct Refusal {
  std::string name;
  std::string method;
  std::string path;
  std::string host;    // "" for the right one; "-" for none
  std::string origin;  // "" for none; "=" for the right one
  bool cookie = true;
  std::string content_type = "application/json";
  std::string extra_header;
  int status = 0;
};

TEST_F(BrowserMainWindowTest, RequestsWithoutTheSessionHostOrOriginAreRefused) {
  const Opened at = open();
  const std::string cookie = session(at);
  const std::string port = std::to_string(at.port);
  // Rows are grouped by the check that fails: 401 for a missing cookie, 421 for a wrong Host, 403
  // for a bad Origin or Sec-Fetch-Site, 415 for a body that is not JSON, 405 for the method. The
  // Host check applies even to the opening page sent without a cookie, and it needs the exact
  // port. /session demands an Origin too.
  const std::vector<Refusal> table = {
      {"asset without cookie", "GET", "/app/", "", "", false, "", "", 401},
      {"bridge script without cookie", "GET", "/pendulite-bridge.js", "", "", false, "", "", 401},
      {"invoke without cookie", "POST", "/invoke", "", "=", false, "application/json", "", 401},
      {"emit without cookie", "POST", "/emit", "", "=", false, "application/json", "", 401},
      {"events without cookie", "GET", "/events", "", "", false, "", "", 401},
      {"foreign name", "GET", "/app/", "evil.example:" + port, "", true, "", "", 421},
      {"localhost", "GET", "/app/", "localhost:" + port, "", true, "", "", 421},
      {"address without port", "GET", "/", "127.0.0.1", "", true, "", "", 421},
      {"rebound name on the opening page", "GET", "/", "evil.example:" + port, "", false, "", "", 421},
      {"foreign origin", "POST", "/invoke", "", "http://evil.example", true, "application/json", "", 403},
      {"localhost origin", "POST", "/invoke", "", "http://localhost:" + port, true, "application/json", "", 403},
      {"other port's origin", "POST", "/invoke", "", "http://127.0.0.1:1", true, "application/json", "", 403},
      {"null origin", "POST", "/invoke", "", "null", true, "application/json", "", 403},
      {"no origin on a call", "POST", "/invoke", "", "", true, "application/json", "", 403},
      {"no origin on session", "POST", "/session", "", "", false, "application/json", "", 403},
      {"not JSON", "POST", "/invoke", "", "=", true, "text/plain", "", 415},
      {"foreign origin on a read", "GET", "/app/", "", "http://evil.example", true, "", "", 403},
      {"same site, other port", "GET", "/app/", "", "", true, "", "Sec-Fetch-Site: same-site", 403},
      {"cross site", "GET", "/events", "", "", true, "", "Sec-Fetch-Site: cross-site", 403},
      {"other method", "PUT", "/invoke", "", "=", true, "application/json", "", 405},
  };
  for (const Refusal& row : table) {
    SCOPED_TRACE(row.name);
    httplib::Headers headers;
    if (row.host != "-") headers.emplace("Host", row.host.empty() ? at.host() : row.host);
    if (!row.origin.empty()) headers.emplace("Origin", row.origin == "=" ? at.origin() : row.origin);
    if (row.cookie) headers.emplace("Cookie", cookie);
    if (!row.extra_header.empty()) {
      const auto colon = row.extra_header.find(':');
      // Skipping the colon and the space after it turns "Sec-Fetch-Site: same-site" into the name
      // "Sec-Fetch-Site" and the value "same-site".
      headers.emplace(row.extra_header.substr(0, colon), row.extra_header.substr(colon + 2));
    }
    httplib::Client client("127.0.0.1", at.port);
    // POST rows carry a real desktop_state command. Any row that wrongly got through would run the
    // handler, and the invoked_on_ check after the loop would catch it.
    httplib::Result answer =
        row.method == "GET" ? client.Get(row.path.c_str(), headers)
        : row.method == "PUT"
            ? client.Put(row.path.c_str(), headers, "{}", row.content_type.c_str())
            : client.Post(row.path.c_str(), headers, R"({"command":"desktop_state"})", row.content_type.c_str());
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, row.status);
    // No refused request may leave with a session cookie.
    EXPECT_EQ(answer->get_header_value("Set-Cookie"), "");
  }
  // A cookie of the right name with a made-up session.
  httplib::Client client("127.0.0.1", at.port);
  // The cookie has the right name but a value that was never issued as a session, so it still gets
  // 401.
  auto forged = client.Get("/app/", {{"Cookie", "pendulite_" + port + "=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"}});
  ASSERT_TRUE(forged);
  EXPECT_EQ(forged->status, 401);
  // No handler ran for any of them.
  EXPECT_EQ(invoked_on_.load(), std::thread::id());
}

// Decompression is off, so the gzip bytes can be compared exactly as sent. The opening page at "/"
// is served without a cookie; it loads the bootstrap script but must not contain the secret.
TEST_F(BrowserMainWindowTest, PagesAreServedWithTheBridgeAndTheSecurityHeaders) {
  const Opened at = open();
  httplib::Client client("127.0.0.1", at.port);
  client.set_decompress(false);

  auto opening = client.Get("/");
  ASSERT_TRUE(opening);
  EXPECT_EQ(opening->status, 200);
  EXPECT_NE(opening->body.find("/pendulite-bootstrap.js"), std::string::npos);
  EXPECT_EQ(opening->body.find(at.secret), std::string::npos);

  const std::string cookie = session(at);
  // identity keeps the HTML body plain, so it can be searched as text.
  auto page = client.Get("/app/", {{"Cookie", cookie}, {"Accept-Encoding", "identity"}});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  // The bridge script must be the first element in <head>, so it loads before the page's own
  // scripts.
  EXPECT_NE(page->body.find(R"(<head><script src="/pendulite-bridge.js"></script>)"), std::string::npos) << page->body;
  for (const auto& [name, value] :
       std::vector<std::pair<std::string, std::string>>{{"Cache-Control", "no-store"},
                                                        {"X-Content-Type-Options", "nosniff"},
                                                        {"Referrer-Policy", "no-referrer"},
                                                        {"X-Frame-Options", "DENY"}}) {
    EXPECT_EQ(page->get_header_value(name), value) << name;
  }
  // One policy, which lets the page's own inline script run by its hash and no other.
  ASSERT_EQ(page->get_header_value_count("Content-Security-Policy"), 1U);
  const std::string policy = page->get_header_value("Content-Security-Policy");
  EXPECT_NE(policy.find("frame-ancestors 'none'"), std::string::npos);
  const std::size_t script = page->body.find("<script>");
  ASSERT_NE(script, std::string::npos) << "the test page has an inline script";
  // Adding 8 skips "<script>", which is 8 characters long. The length runs up to "</script>", so
  // text is exactly the inline script. Its SHA-256 in base64 is the 'sha256-…' source that CSP
  // expects.
  const std::string text = page->body.substr(script + 8, page->body.find("</script>", script) - script - 8);
  EXPECT_NE(policy.find("script-src 'self' 'sha256-" + base64_encode(sha256(std::string_view(text))) + "';"),
            std::string::npos)
      << policy;
  // Every other response keeps the policy that allows no inline script.
  auto style = client.Get("/app/style.css", {{"Cookie", cookie}});
  ASSERT_TRUE(style);
  EXPECT_EQ(style->get_header_value_count("Content-Security-Policy"), 1U);
  EXPECT_EQ(style->get_header_value("Content-Security-Policy").find("sha256"), std::string::npos);

  // A route of the client loads its page.
  auto route = client.Get("/app/timeline/today", {{"Cookie", cookie}});
  ASSERT_TRUE(route);
  EXPECT_EQ(route->status, 200);
  EXPECT_NE(route->body.find("pendulite-bridge.js"), std::string::npos);

  // Other files go as stored, gzip, to a client that takes it, and plain to one that does not.
  auto zipped = client.Get("/app/style.css", {{"Cookie", cookie}, {"Accept-Encoding", "gzip, deflate"}});
  auto plain = client.Get("/app/style.css", {{"Cookie", cookie}, {"Accept-Encoding", "identity"}});
  ASSERT_TRUE(zipped && plain);
  EXPECT_EQ(zipped->get_header_value("Content-Encoding"), "gzip");
  EXPECT_EQ(plain->get_header_value("Content-Encoding"), "");
  EXPECT_EQ(plain->get_header_value("Content-Type"), "text/css; charset=utf-8");
  // The zipped body must equal the stored gzip bytes exactly, so the server sends what it stores
  // rather than compressing again. The plain body equals the inflated asset.
  const GzipAsset* css = GzipAssetStore(browser_window_web_assets()).find("app/style.css");
  ASSERT_NE(css, nullptr);
  EXPECT_EQ(zipped->body, std::string(reinterpret_cast<const char*>(css->gzip.data()), css->gzip.size()));
  EXPECT_EQ(plain->body, inflate_asset(*css).value());

  // %2e%2e is an encoded "..". Getting 404 shows the path cannot climb out of the asset store.
  auto escape = client.Get("/app/%2e%2e/%2e%2e/etc/passwd", {{"Cookie", cookie}});
  ASSERT_TRUE(escape);
  EXPECT_EQ(escape->status, 404);
}

// Replies arrive wrapped as {"ok":true,"value":…} or {"ok":false,"error":…}. The echo reply, sent
// from another thread, still answers its request with the args text in the order it was sent.
TEST_F(BrowserMainWindowTest, ASessionInvokesCommandsOnTheEventLoopThread) {
  const Opened at = open();
  const std::string cookie = session(at);
  const httplib::Headers headers{{"Origin", at.origin()}, {"Cookie", cookie}};

  auto state = post(at, "/invoke", R"({"command":"desktop_state"})", headers);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->status, 200);
  EXPECT_EQ(state->body, R"({"ok":true,"value":{"signedIn":false,"serverUrl":"https://standin.test"}})");
  EXPECT_EQ(invoked_on_.load(), loop_.id());

  auto echoed = post(at, "/invoke", R"({"command":"echo","args":{"b":1,"a":[true,null]}})", headers);
  ASSERT_TRUE(echoed);
  EXPECT_EQ(echoed->body, R"({"ok":true,"value":{"b":1,"a":[true,null]}})");

  auto failed = post(at, "/invoke", R"({"command":"nope"})", headers);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->body, R"({"ok":false,"error":"unknown command: nope"})");

  // A request with no command is refused with HTTP 400, not answered with ok:false. Args nested
  // 1000 levels deep are refused the same way.
  auto nameless = post(at, "/invoke", R"({"args":{}})", headers);
  ASSERT_TRUE(nameless);
  EXPECT_EQ(nameless->status, 400);

  auto deep = post(at, "/invoke",
                   R"({"command":"echo","args":)" + std::string(1000, '[') + std::string(1000, ']') + "}", headers);
  ASSERT_TRUE(deep);
  EXPECT_EQ(deep->status, 400);

  // The calls about the window itself are answered without the agent, as the desktop window does.
  auto theme = post(at, "/invoke", R"({"command":"set_window_theme","args":{"theme":"dark"}})", headers);
  auto bad_theme = post(at, "/invoke", R"({"command":"set_window_theme","args":{"theme":"blue"}})", headers);
  auto shown = post(at, "/invoke", R"({"command":"show_window"})", headers);
  ASSERT_TRUE(theme && bad_theme && shown);
  EXPECT_EQ(theme->body, R"({"ok":true,"value":null})");
  EXPECT_EQ(
      bad_theme->body,
      R"({"ok":false,"error":"invalid args for command set_window_theme: `theme` must be \"light\", \"dark\" or null"})");
  EXPECT_EQ(shown->body, R"({"ok":true,"value":null})");

  // /emit answers 204 and passes the event name and payload to the page-event handler.
  auto emitted = post(at, "/emit", R"({"event":"theme-changed","payload":{"theme":"dark"}})", headers);
  ASSERT_TRUE(emitted);
  EXPECT_EQ(emitted->status, 204);
  ASSERT_TRUE(eventually([&] { return !page_events().empty(); }));
  EXPECT_EQ(page_events()[0], R"(theme-changed {"theme":"dark"})");
}

// An event emitted after the session but before any stream is kept and delivered first. The window
// turns visible once the stream opens, and page_url becomes origin + "/app/".
TEST_F(BrowserMainWindowTest, EventsReachTheStreamIncludingThoseSentBeforeItOpened) {
  const Opened at = open();
  const std::string cookie = session(at);
  // Between the session and the page's stream: kept for it.
  window_->emit("auth-changed", "true");
  EventReader reader(at, cookie);
  ASSERT_TRUE(eventually([&] { return window_->is_visible(); }));
  EXPECT_EQ(window_->page_url(), at.origin() + "/app/");
  // A payload line break splits the event into two "data: " lines, ending with a blank line. The
  // "bad" event's payload is not JSON and never reaches the stream.
  window_->emit("timer-changed", "{\"id\":\"e1\",\n\"startedAt\":\"2026-12-14T09:00:00Z\"}");
  window_->emit("bad", "{not json");
  ASSERT_TRUE(eventually([&] { return reader.text().find("e1") != std::string::npos; }));
  const std::string text = reader.text();
  const auto first = text.find(R"(data: {"event":"auth-changed","payload":true})");
  const auto second = text.find(
      "data: {\"event\":\"timer-changed\",\"payload\":{\"id\":\"e1\",\ndata: "
      "\"startedAt\":\"2026-12-14T09:00:00Z\"}}\n\n");
  EXPECT_NE(first, std::string::npos) << text;
  EXPECT_NE(second, std::string::npos) << text;
  EXPECT_LT(first, second);
  EXPECT_EQ(text.find("bad"), std::string::npos);

  // hide cannot hide a tab: it asks the page to close itself.
  window_->hide();
  ASSERT_TRUE(eventually([&] { return reader.text().find("event: close\n") != std::string::npos; }));
}

// A second show() reuses the running server's port but issues a new secret. The newer page's
// stream makes the older stream get "event: close", and the newer one keeps receiving events.
TEST_F(BrowserMainWindowTest, ANewPageAsksTheOlderOnesToClose) {
  const Opened first = open();
  EventReader older(first, session(first));
  ASSERT_TRUE(eventually([&] { return window_->is_visible(); }));
  const Opened second = open();
  EXPECT_EQ(second.port, first.port);
  EXPECT_NE(second.secret, first.secret);
  const std::string cookie = session(second);
  EventReader newer(second, cookie);
  ASSERT_TRUE(eventually([&] { return older.text().find("event: close\n") != std::string::npos; }));
  window_->emit("settings-changed", "null");
  ASSERT_TRUE(eventually([&] { return newer.text().find("settings-changed") != std::string::npos; }));
  EXPECT_EQ(newer.text().find("event: close"), std::string::npos);
  // The page's own hide_window closes that page.
  auto hidden =
      post(second, "/invoke", R"({"command":"hide_window"})", {{"Origin", second.origin()}, {"Cookie", cookie}});
  ASSERT_TRUE(hidden);
  EXPECT_EQ(hidden->body, R"({"ok":true,"value":null})");
  ASSERT_TRUE(eventually([&] { return newer.text().find("event: close\n") != std::string::npos; }));
}

// With idle_stop at 0 ms, the server stops as soon as its last stream ends. The port reads 0 and a
// plain GET fails. An emit with no server running is dropped, and the next show() starts a server
// again.
TEST_F(BrowserMainWindowTest, TheOriginStopsOnceTheLastPageLeftAndStartsAgainOnTheNextShow) {
  make_window(0ms);
  const Opened at = open();
  {
    EventReader reader(at, session(at));
    ASSERT_TRUE(eventually([&] { return window_->is_visible(); }));
  }
  // The page went away: the stream notices, the origin stops and its port is closed.
  ASSERT_TRUE(eventually([&] { return !window_->is_visible(); }));
  ASSERT_TRUE(eventually([&] { return window_->port() == 0; }));
  httplib::Client client("127.0.0.1", at.port);
  EXPECT_FALSE(client.Get("/"));
  // An event with no origin running goes nowhere.
  window_->emit("auth-changed", "false");

  const Opened again = open();
  EXPECT_NE(again.port, 0);
  EXPECT_FALSE(session(again).empty());
}

// Even rounds destroy the window right after show(), possibly before the server has started; odd
// rounds wait for the port first. A hang here would surface as the test never finishing. The final
// make_window shows that a fresh window still builds afterwards.
TEST_F(BrowserMainWindowTest, AWindowDestroyedWhileItsOriginStartsLeavesNoThreadBehind) {
  // Each round races the destruction against the server's start on the event-loop thread; a lost stop
  // would leave a listener running and the destructor waiting for it forever.
  for (int round = 0; round < 20; ++round) {
    make_window();
    window_->show();
    if (round % 2 == 1) {
      ASSERT_TRUE(eventually([&] { return window_->port() != 0; }));
    }
    window_.reset();
  }
  make_window();
}

// Only three events may wait for a stream, so of five broadcasts the oldest two are dropped.
// Twenty 10-byte messages, 200 bytes unread, exceed max_stream_bytes of 100, so the stream is
// ended and its messages discarded.
TEST(SessionBookTest, AStreamThatIsNotReadIsEndedAndWaitingEventsKeepTheNewest) {
  std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
  SessionLimits limits;
  limits.max_stream_bytes = 100;
  limits.max_waiting_events = 3;
  SessionBook book(limits, [&] { return now; });
  book.add_session("s1");
  for (int i = 0; i < 5; ++i) book.broadcast("event " + std::to_string(i));
  const auto stream = book.open_stream("s1");
  ASSERT_TRUE(stream);
  auto kept = book.take(*stream);
  EXPECT_EQ(kept.messages, (std::vector<std::string>{"event 2", "event 3", "event 4"}));
  EXPECT_FALSE(kept.ended);

  for (int i = 0; i < 20; ++i) book.broadcast("0123456789");
  auto over = book.take(*stream);
  EXPECT_TRUE(over.ended);
  EXPECT_TRUE(over.messages.empty());

  // A session without a page lives on for a while, then goes.
  book.close_stream(*stream);
  EXPECT_EQ(book.open_streams(), 0u);
  now += std::chrono::minutes(2) - std::chrono::milliseconds(1);
  EXPECT_TRUE(book.has_session("s1"));
  now += std::chrono::milliseconds(1);
  EXPECT_FALSE(book.has_session("s1"));
  EXPECT_FALSE(book.open_stream("s1"));
}

// max_streams counts across all sessions, so two streams on "a" leave none for "b". At
// max_sessions, adding "c" removes the session without a stream ("b"), not "a".
TEST(SessionBookTest, StreamsAndSessionsAreBounded) {
  std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
  SessionLimits limits;
  limits.max_streams = 2;
  limits.max_sessions = 2;
  SessionBook book(limits, [&] { return now; });
  book.add_session("a");
  book.add_session("b");
  EXPECT_TRUE(book.open_stream("a"));
  EXPECT_TRUE(book.open_stream("a"));
  EXPECT_FALSE(book.open_stream("b"));
  // "b" has no page: it makes room for "c"; "a" keeps its pages.
  book.add_session("c");
  EXPECT_FALSE(book.has_session("b"));
  EXPECT_TRUE(book.has_session("a"));
  EXPECT_TRUE(book.has_session("c"));
}

// The match is case-insensitive, and any form of q=0 refuses. "*" accepts unless an explicit
// gzip;q=0 or its own q=0 says otherwise. "x-gzip" counts, but "gzipped" does not, so tokens are
// compared whole.
TEST(GzipAssetsTest, AcceptEncodingDecidesWhetherGzipGoesOut) {
  const std::vector<std::pair<std::string, bool>> table = {
      {"gzip, deflate, br, zstd", true},
      {"GZIP", true},
      {"gzip;q=0", false},
      {"gzip; q=0.000", false},
      {"gzip;q=0.5", true},
      {"*", true},
      {"*;q=0", false},
      {"gzip;q=0, *", false},
      {"identity", false},
      {"", false},
      {"x-gzip", true},
      {"deflate, gzipped", false},
  };
  for (const auto& [header, accepted] : table) EXPECT_EQ(accepts_gzip(header), accepted) << header;
}

}  // namespace
}  // namespace pendulite
