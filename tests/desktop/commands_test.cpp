// The main window's commands through the fake shell: what each answers, the texts of its refusals,
// and what it changes (settings file, capture, tray check marks, events).
#include "commands/command_table.hpp"

#include <fstream>
#include <future>

#include <gtest/gtest.h>

#include "commands/desktop_commands.hpp"
#include "fake/fake_clock.hpp"
#include "fake/fake_credential_store.hpp"
#include "fake/fake_event_loop.hpp"
#include "fake/fake_main_window.hpp"
#include "fake/fake_system_info.hpp"
#include "fake/fake_url_opener.hpp"
#include "startup.hpp"
#include "store/coalescer.hpp"
#include "support/agent.hpp"
#include "support/sandbox.hpp"

namespace pendulite {
namespace {

using Json = nlohmann::ordered_json;
using test::read_file;

// 2024-05-01T00:00:00.250Z: a quarter second after midnight UTC.
constexpr std::int64_t kJustAfterMidnight = 1'714'521'600'250;

class CommandsTest : public ::testing::Test, protected test::AgentPlatform {
protected:
  CommandsTest() : AgentPlatform(kJustAfterMidnight) { register_commands(table_, platform); }

  void start() {
    auto state = run_setup(platform.handle, platform);
    ASSERT_TRUE(state.has_value()) << state.error();
    state_ = *state;
    *state_->tray_items.lock().value() = TrayItems{.start = 1, .stop = 2, .continue_ = 3, .pause = 4, .private_ = 5};
  }

  // Only the window's own commands, with the tray's check marks going to `checks`.
  void start_recording_tray_checks(std::vector<std::pair<int, bool>>& checks) {
    CommandTable table;
    register_desktop_commands(
        table, std::make_shared<CommandContext>(
                   CommandContext{.handle = platform.handle,
                                  .window = window,
                                  .browser = browser,
                                  .clock = clock,
                                  .set_tray_check = [&checks](int item, bool on) { checks.emplace_back(item, on); },
                                  .refresh_tray = {},
                                  .sign_in = {}}));
    table_ = std::move(table);
    start();
  }

  // The call as the page makes it; the answer as it would reach the page.
  std::expected<Json, std::string> call(const std::string& command, const std::string& args = "{}") {
    // Worker commands answer from their own thread.
    auto answer = std::make_shared<std::promise<std::expected<std::string, std::string>>>();
    auto future = answer->get_future();
    table_.dispatch(command, args,
                    [answer](std::expected<std::string, std::string> result) { answer->set_value(result); });
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return std::unexpected("no answer");
    const auto result = future.get();
    if (!result) return std::unexpected(result.error());
    return Json::parse(*result);
  }

  // The window's events but the status strip's, which says what changed in its own words.
  std::vector<std::pair<std::string, std::string>> events_except_status() {
    auto events = window.events_seen();
    std::erase_if(events, [](const auto& event) { return event.first == "agent-status"; });
    return events;
  }

  CommandTable table_;
  std::shared_ptr<AppState> state_;
};

TEST_F(CommandsTest, EveryCommandOfThisBuildIsRegistered) {
  for (const char* name :
       {"desktop_state", "sign_in", "sign_out", "get_access_token", "refresh_access_token", "reject_access_token",
        "set_capture_paused", "set_private_mode", "captured_today", "record_span", "request_accessibility_permission",
        "save_server_url", "agent_status", "refresh_timer", "cancel_sign_in", "reopen_sign_in_page"}) {
    EXPECT_TRUE(table_.contains(name)) << name;
  }
}

TEST_F(CommandsTest, CallsThatDoNotFitAreRefusedBeforeAnyHandler) {
  start();
  struct Case {
    const char* command;
    std::string args;
    const char* error;
  };
  const Case cases[] = {
      {"no_such_command", "{}", "unknown command: no_such_command"},
      {"set_capture_paused", "{}", "invalid args for command set_capture_paused: missing key `paused`"},
      {"set_capture_paused", R"({"paused":"yes"})",
       "invalid args for command set_capture_paused: `paused` must be a boolean"},
      {"set_private_mode", R"({"enabled":1})",
       "invalid args for command set_private_mode: `enabled` must be a boolean"},
      {"save_server_url", R"({"serverUrl":null})",
       "invalid args for command save_server_url: `serverUrl` must be a string"},
      {"record_span", R"({"span":"x"})", "invalid args for command record_span: `span` must be an object or an array"},
      {"desktop_state", "[]", "invalid args for command desktop_state: the arguments must be an object"},
      {"desktop_state", "{", "invalid args for command desktop_state: not JSON"},
      // Handling arguments copies and writes them, once per level: a deep text is refused unread.
      {"desktop_state", R"({"a":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}",
       "invalid args for command desktop_state: nested deeper than 128 levels"},
      {"record_span", R"({"span":)" + std::string(100'000, '{') + "}",
       "invalid args for command record_span: nested deeper than 128 levels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args.substr(0, 60));
    const auto answer = call(c.command, c.args);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), c.error);
  }
  // Nothing ran: no save, no event, capture untouched.
  EXPECT_FALSE(std::filesystem::exists(data / "settings.json"));
  EXPECT_TRUE(window.events_seen().empty());
  EXPECT_FALSE(state_->capture->paused.load());
}

TEST_F(CommandsTest, BeforeStartUpBuiltTheStateEveryCommandIsRefused) {
  const auto answer = call("desktop_state");
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), kStateMissingText);
}

TEST_F(CommandsTest, PausingSavesChecksTheTrayAndTellsTheWindow) {
  std::vector<std::pair<int, bool>> checks;
  // A table of its own, with a tray that records its check marks.
  start_recording_tray_checks(checks);

  ASSERT_EQ(call("set_capture_paused", R"({"paused":true})").value(), Json(nullptr));
  EXPECT_TRUE(state_->capture->paused.load());
  EXPECT_NE(read_file(data / "settings.json").find(R"("capturePaused": true)"), std::string::npos)
      << read_file(data / "settings.json");
  ASSERT_EQ(call("set_capture_paused", R"({"paused":false})").value(), Json(nullptr));
  EXPECT_FALSE(state_->capture->paused.load());

  // The same private-mode value twice: saved, checked and announced twice.
  ASSERT_EQ(call("set_private_mode", R"({"enabled":true})").value(), Json(nullptr));
  ASSERT_EQ(call("set_private_mode", R"({"enabled":true})").value(), Json(nullptr));
  EXPECT_EQ(checks, (std::vector<std::pair<int, bool>>{{4, true}, {4, false}, {5, true}, {5, true}}));
  const auto events = events_except_status();
  ASSERT_EQ(events.size(), 4u);
  for (const auto& event : events) EXPECT_EQ(event, (std::pair<std::string, std::string>{"settings-changed", "null"}));
  EXPECT_EQ(call("desktop_state").value()["privateMode"], true);
}

TEST_F(CommandsTest, AFailedSaveLeavesCapturePausedAndTellsNobody) {
  std::vector<std::pair<int, bool>> checks;
  start_recording_tray_checks(checks);
  // The settings file cannot be replaced: a folder with something in it stands where it goes.
  std::filesystem::create_directories(data / "settings.json" / "occupied");

  const auto paused = call("set_capture_paused", R"({"paused":true})");
  ASSERT_FALSE(paused.has_value());
  EXPECT_FALSE(paused.error().empty());
  EXPECT_TRUE(state_->capture->paused.load());
  const auto private_mode = call("set_private_mode", R"({"enabled":true})");
  ASSERT_FALSE(private_mode.has_value());
  EXPECT_FALSE(private_mode.error().empty());
  EXPECT_TRUE(checks.empty());
  EXPECT_TRUE(events_except_status().empty());
  // The status strip still learns that capture is paused.
  ASSERT_FALSE(window.events_seen().empty());
  EXPECT_EQ(window.events_seen().back().first, "agent-status");
  EXPECT_EQ(Json::parse(window.events_seen().back().second)["capturing"], false);
}

TEST_F(CommandsTest, CapturedTodayJustAfterMidnightHasOnlyTodaysSpans) {
  start();
  const auto record = [this](const char* start, const char* end) {
    return call("record_span", std::string(R"({"span":{"app":"Editor","title":"notes","start":")") + start +
                                   R"(","end":")" + end + R"(","idle":false}})");
  };
  ASSERT_EQ(record("2024-04-30T23:59:00.000Z", "2024-05-01T00:00:00.100Z").value(), Json(true));
  ASSERT_EQ(record("2024-05-01T00:00:00.000Z", "2024-05-01T00:00:00.200Z").value(), Json(true));
  const auto today = call("captured_today").value();
  ASSERT_EQ(today.size(), 1u) << today.dump();
  EXPECT_EQ(today[0]["start"], "2024-05-01T00:00:00.000Z");
  std::vector<std::string> keys;
  for (const auto& [key, value] : today[0].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "app", "title", "start", "end", "idle", "uploaded"}));

  const auto backwards = record("2024-05-01T00:00:00.200Z", "2024-05-01T00:00:00.200Z");
  ASSERT_FALSE(backwards.has_value());
  EXPECT_EQ(backwards.error(), "span end must be after start");
  const auto missing = call("record_span", R"({"span":{"app":"Editor"}})");
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find("title"), std::string::npos) << missing.error();
}

TEST_F(CommandsTest, ASpanMayComeAsTheArrayOfItsFiveValues) {
  start();
  ASSERT_EQ(
      call("record_span", R"({"span":["Editor","notes","2024-05-01T00:00:01.000Z","2024-05-01T00:00:02.000Z",true]})")
          .value(),
      Json(true));
  const auto today = call("captured_today").value();
  ASSERT_EQ(today.size(), 1u) << today.dump();
  EXPECT_EQ(today[0]["app"], "Editor");
  EXPECT_EQ(today[0]["end"], "2024-05-01T00:00:02.000Z");
  EXPECT_EQ(today[0]["idle"], true);
  const auto short_array = call("record_span", R"({"span":["Editor","notes"]})");
  ASSERT_FALSE(short_array.has_value());
  EXPECT_EQ(short_array.error(), "invalid args for command record_span: invalid length 2, expected 5 elements");
}

TEST_F(CommandsTest, AccountCommandsWhileSignedOut) {
  start();
  // No sign-in waits: nothing to cancel, no page to open again.
  EXPECT_EQ(call("cancel_sign_in").value(), Json(nullptr));
  EXPECT_EQ(call("reopen_sign_in_page").value(), Json(false));
  EXPECT_TRUE(browser.opened_urls.empty());
  EXPECT_EQ(call("request_accessibility_permission").value(), Json(nullptr));
  // Signed out is no error: there is simply no token.
  EXPECT_EQ(call("get_access_token").value(), Json(nullptr));
  EXPECT_TRUE(window.events_seen().empty());

  ASSERT_EQ(call("save_server_url", R"({"serverUrl":"https://example.test///"})").value(), Json(nullptr));
  EXPECT_TRUE(call("desktop_state").value()["serverUrl"].get<std::string>().starts_with("https://example.test"));
  EXPECT_FALSE(call("save_server_url", R"({"serverUrl":"not a url"})").has_value());

  const auto state = call("desktop_state").value();
  EXPECT_EQ(state["signedIn"], false);
  EXPECT_EQ(state["permissions"]["accessibility"], "granted");
}

}  // namespace
}  // namespace pendulite
