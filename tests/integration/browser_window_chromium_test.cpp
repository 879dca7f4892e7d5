// The browser path of the main window end to end: the origin serves the built web client, Chromium
// (through Playwright, as the web tests start it) opens the address the agent would give the user's
// browser, and the page talks to a fake agent through window.__PENDULITE__.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "browser_main_window.hpp"
#include "crypto/random.hpp"
#include "gzip_asset.hpp"
#include "support/process.hpp"
#include "support/thread_event_loop.hpp"

namespace pendulite {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Stands in for the user's browser: each URL the window asks to open is only recorded. The mutex
// guards against open_url running on the event loop's thread while the test thread polls urls().
class RecordingOpener final : public UrlOpener {
public:
  std::expected<void, std::string> open_url(std::string_view url) override {
    std::lock_guard<std::mutex> hold(mutex_);
    urls_.emplace_back(url);
    return {};
  }
  // Returns a copy taken under the lock, so the caller can read it while more URLs are appended.
  std::vector<std::string> urls() {
    std::lock_guard<std::mutex> hold(mutex_);
    return urls_;
  }

private:
  std::mutex mutex_;
  std::vector<std::string> urls_;
};

TEST(BrowserWindowChromiumTest, TheWebClientLoadsFromTheOriginAndTalksToTheAgent) {
#ifndef PENDULITE_WEB_CLIENT_ASSETS
  GTEST_SKIP() << "web/dist was not built when the build was configured";
#else
  // Each of the three checks skips the test rather than fails it when a piece of the toolchain is
  // absent from this machine.
  const fs::path web = fs::path(PENDULITE_SOURCE_DIR) / "web";
  if (!fs::exists(web / "node_modules" / "playwright-core")) GTEST_SKIP() << "web/node_modules is not installed";
  const char* chromium = std::getenv("PENDULITE_CHROMIUM");
  if (!fs::exists(chromium != nullptr ? chromium : "/usr/bin/chromium")) GTEST_SKIP() << "Chromium is not installed";

  test::ThreadEventLoop loop;
  RecordingOpener opener;
  BrowserWindowOptions options;
  options.assets = browser_window_web_client_assets();
  options.random = [](std::span<std::uint8_t> out) { return random_bytes(out); };
  BrowserMainWindow window(loop, opener, std::move(options));
  std::mutex mutex;
  std::vector<std::string> commands;
  std::vector<std::string> page_events;
  // The fake agent: desktop_state answers with a signed-out state and get_access_token with null.
  // emit_test_ping sends an event to the page before it replies, and any other command is rejected
  // with an error text the page reads back.
  window.set_invoke_handler([&](std::string command, std::string, InvokeReply reply) {
    {
      std::lock_guard<std::mutex> hold(mutex);
      commands.push_back(command);
    }
    if (command == "desktop_state") {
      reply(R"({"signedIn":false,"serverUrl":"https://standin.test","deviceName":"desk","captureSupported":true,)"
            R"("permissions":{"accessibility":"granted"},"signedOutReason":null,"storeError":null})");
    } else if (command == "get_access_token") {
      reply("null");
    } else if (command == "emit_test_ping") {
      window.emit("test-ping", R"({"n":1,"text":"über"})");
      reply("null");
    } else {
      reply(std::unexpected("unknown command: " + command));
    }
  });
  // Stored as "event payload" so that the check at the end can look for one exact string.
  window.set_page_event_handler([&](std::string event, std::string payload) {
    std::lock_guard<std::mutex> hold(mutex);
    page_events.push_back(event + " " + payload);
  });

  window.show();
  ASSERT_TRUE(test::wait_until([&] { return !opener.urls().empty(); }));
  const std::string address = opener.urls().front();
  const std::string origin = address.substr(0, address.find("/#"));

  // The script drives Chromium and prints one JSON object per step on standard output. read_line
  // returning nothing ends the loop once the script is done.
  test::Process browser(test::SpawnOptions{
      .argv = {"node", (web / "test" / "origin" / "browser-window.mjs").string(), address}, .pipe_stdout = true});
  ASSERT_TRUE(browser.started());
  std::map<std::string, nlohmann::json> steps;
  while (auto line = browser.read_line()) {
    // Parsed without exceptions: bad JSON comes back discarded, so the assertion can print the
    // offending line.
    const auto step = nlohmann::json::parse(*line, nullptr, false);
    ASSERT_FALSE(step.is_discarded()) << *line;
    ASSERT_NE(step["step"], "error") << step["message"].get<std::string>();
    // Keyed by step name; a later step of the same name replaces the earlier one.
    steps[step["step"].get<std::string>()] = step;
    if (step["step"] == "waiting") {
      // The page holds its event stream open: that is the window being on screen.
      EXPECT_TRUE(window.is_visible());
      EXPECT_EQ(window.page_url(), origin + "/app/");
      // At this step the script waits for the page to receive test-close before it goes on.
      window.emit("test-close", "null");
    }
  }
  ASSERT_EQ(browser.wait_exit(), 0);

  const auto& loaded = steps["loaded"];
  EXPECT_EQ(loaded["href"], origin + "/app/");
  EXPECT_EQ(loaded["hash"], "");
  EXPECT_EQ(loaded["cookie"], "") << "the session cookie is HttpOnly";
  EXPECT_EQ(loaded["bridge"], true);
  EXPECT_EQ(loaded["heading"], "Sign in");
  EXPECT_EQ(steps["invoke"]["value"]["serverUrl"], "https://standin.test");
  EXPECT_EQ(steps["rejected"]["error"], "unknown command: no_such_command");
  EXPECT_EQ(steps["event"]["payload"], nlohmann::json::parse(R"({"n":1,"text":"über"})"));
  // The address opens the session only once: loading it again yields the expired-or-used page.
  EXPECT_NE(steps["reused"]["text"].get<std::string>().find("expired or was used already"), std::string::npos);
  // The requests step lists any request that carried the fragment's secret; it must be empty.
  EXPECT_EQ(steps["requests"]["leaked"], nlohmann::json::array()) << "the secret left the fragment";
  EXPECT_EQ(steps["requests"]["problems"], nlohmann::json::array());
  EXPECT_TRUE(steps.contains("done"));
  {
    std::lock_guard<std::mutex> hold(mutex);
    EXPECT_NE(std::find(commands.begin(), commands.end(), "desktop_state"), commands.end());
    EXPECT_NE(std::find(page_events.begin(), page_events.end(), R"(page-said {"hello":"agent"})"), page_events.end());
  }
  // The tab closed: its stream ends and the window is no longer on screen.
  EXPECT_TRUE(test::wait_until([&] { return !window.is_visible(); }));
#endif
}

}  // namespace
}  // namespace pendulite
