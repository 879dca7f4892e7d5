// What the window's status strip is told: the "agent-status" event whenever the agent's state changes
// (from the window, the tray, the account, the tick) and the "agent_status" command, on fakes with real
// files.
#include "agent_status.hpp"

#include <future>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/command_table.hpp"
#include "startup.hpp"
#include "store/coalescer.hpp"
#include "support/agent.hpp"
#include "tick_loop.hpp"
#include "token_store/token_store.hpp"

namespace pendulite {
namespace {

using Json = nlohmann::ordered_json;

class AgentStatusTest : public ::testing::Test, protected test::AgentPlatform {
protected:
  AgentStatusTest() {
    with_desktop_shell();
    register_commands(table_, platform);
  }

  std::shared_ptr<AppState> start() {
    auto state = setup();
    EXPECT_TRUE(state.has_value()) << state.error();
    return state.value_or(nullptr);
  }

  // Every "agent-status" the window received, as the page parses them.
  std::vector<Json> statuses() {
    std::vector<Json> found;
    for (const auto& [event, payload] : window.events_seen()) {
      if (event == "agent-status") found.push_back(Json::parse(payload));
    }
    return found;
  }
  std::vector<std::string> other_events() {
    std::vector<std::string> found;
    for (const auto& [event, payload] : window.events_seen()) {
      if (event != "agent-status") found.push_back(event);
    }
    return found;
  }

  std::expected<std::string, std::string> call(const std::string& command, const std::string& args = "{}") {
    auto answer = std::make_shared<std::promise<std::expected<std::string, std::string>>>();
    auto future = answer->get_future();
    table_.dispatch(command, args,
                    [answer](std::expected<std::string, std::string> result) { answer->set_value(result); });
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return std::unexpected("no answer");
    return future.get();
  }

  void sign_in(AppState& state) {
    const OAuthTokens tokens{"a", "r", 1, "Xq7pLm2VdR9sKt4B", "https://x/token", "https://x"};
    ASSERT_TRUE(state.token_store->save_tokens(tokens).has_value());
    (*state.session->lock())->tokens = tokens;
  }

  CommandTable table_;
};

TEST_F(AgentStatusTest, TheCommandAndTheEventCarryTheMembersInTheirOrder) {
  auto state = start();
  ASSERT_TRUE(state);
  publish_agent_status(*state, window);
  const auto answered = call("agent_status");
  ASSERT_TRUE(answered.has_value()) << answered.error();
  const std::string server = (*state->session->lock())->settings.serverUrl;
  const std::string expected = R"({"capturing":true,"capturePaused":false,"privateMode":false,"signedIn":false,)"
                               R"("serverUrl":")" +
                               server +
                               R"(","keyringWaiting":false,"storeError":null,"queuedSpans":0,"droppedSpans":0,)"
                               R"("pendingSpans":0,"lastUploadAt":null,"captureNote":null,"trayHost":true})";
  EXPECT_EQ(*answered, expected);
  ASSERT_EQ(statuses().size(), 1u);
  EXPECT_EQ(window.events_seen().back().second, expected);
  // Nothing changed since: nothing more is sent.
  publish_agent_status(*state, window);
  EXPECT_EQ(statuses().size(), 1u);
}

TEST_F(AgentStatusTest, PausingOrPrivateModeFromTheTrayReachesTheWindowAtOnce) {
  auto state = start();
  ASSERT_TRUE(state);
  tray.click("pause");
  ASSERT_FALSE(statuses().empty());
  EXPECT_EQ(statuses().back()["capturePaused"], true);
  EXPECT_EQ(statuses().back()["capturing"], false);
  tray.click("private");
  EXPECT_EQ(statuses().back()["privateMode"], true);
  EXPECT_EQ(statuses().back()["capturing"], false);
  tray.click("pause");
  EXPECT_EQ(statuses().back()["capturePaused"], false);
  EXPECT_EQ(statuses().back()["capturing"], true) << "private mode still records";
  EXPECT_EQ(statuses().size(), 3u);
  // The window's own switches say it the same way.
  ASSERT_TRUE(call("set_capture_paused", R"({"paused":true})").has_value());
  EXPECT_EQ(statuses().back()["capturing"], false);
  EXPECT_EQ(statuses().size(), 4u);
}

TEST_F(AgentStatusTest, AfterSignOutCaptureGoesOnAndTheStatusSaysSignedOut) {
  auto state = start();
  ASSERT_TRUE(state);
  sign_in(*state);
  **state->running_entry.lock() = RunningEntry{"e1", "2024-05-01T08:00:00Z", std::nullopt};
  publish_agent_status(*state, window);
  EXPECT_EQ(statuses().back()["signedIn"], true);

  ASSERT_TRUE(call("sign_out").has_value());
  EXPECT_EQ(statuses().back()["signedIn"], false);
  EXPECT_EQ(statuses().back()["capturing"], true);
  EXPECT_FALSE(state->capture->any_suspension());
  const auto others = other_events();
  EXPECT_NE(std::find(others.begin(), others.end(), "timer-changed"), others.end())
      << "the window's timer goes with the account";
}

TEST_F(AgentStatusTest, TheTickSendsWhatChangedOnItsOwn) {
  auto state = start();
  ASSERT_TRUE(state);
  const TickWork work = make_tick_work(handle(), platform);
  run_tick(handle(), clock, work, 1);
  ASSERT_EQ(statuses().size(), 1u);
  EXPECT_EQ(statuses().back()["pendingSpans"], 0);

  ASSERT_TRUE(
      state->span_store->upsert_span(Span{"A", "t", "2024-05-01T10:00:00.000Z", "2024-05-01T10:00:05.000Z", false})
          .has_value());
  ASSERT_TRUE(
      state->span_store->upsert_span(Span{"A", "u", "2024-05-01T10:00:05.000Z", "2024-05-01T10:00:09.000Z", false})
          .has_value());
  run_tick(handle(), clock, work, 2);
  EXPECT_EQ(statuses().back()["pendingSpans"], 2);

  // The session was locked: capture stops without any setting changing.
  state->capture->locked = true;
  run_tick(handle(), clock, work, 3);
  EXPECT_EQ(statuses().back()["capturing"], false);
  EXPECT_EQ(statuses().back()["capturePaused"], false);
  run_tick(handle(), clock, work, 4);
  EXPECT_EQ(statuses().size(), 3u);
}

TEST_F(AgentStatusTest, TheNoteOnCaptureReachesTheWindowAsItWasGiven) {
  platform.capture_note = "Capture starts fully after your next login.";
  auto state = start();
  ASSERT_TRUE(state);
  const auto answered = call("agent_status");
  ASSERT_TRUE(answered.has_value()) << answered.error();
  EXPECT_EQ(Json::parse(*answered)["captureNote"], "Capture starts fully after your next login.");
}

TEST_F(AgentStatusTest, TheWindowHearsWhenTheTrayHostComesAndGoes) {
  tray.set_host_present(false);
  auto state = start();
  ASSERT_TRUE(state);
  publish_agent_status(*state, window);
  ASSERT_EQ(statuses().size(), 1u);
  EXPECT_EQ(statuses().back()["trayHost"], false);
  tray.set_host_present(true);
  ASSERT_EQ(statuses().size(), 2u) << "sent at once, not at the next tick";
  EXPECT_EQ(statuses().back()["trayHost"], true);
  tray.set_host_present(false);
  ASSERT_EQ(statuses().size(), 3u);
  EXPECT_EQ(statuses().back()["trayHost"], false);
}

TEST_F(AgentStatusTest, WithoutATrayNoHostIsClaimed) {
  platform.tray = nullptr;
  auto state = start();
  ASSERT_TRUE(state);
  const auto answered = call("agent_status");
  ASSERT_TRUE(answered.has_value()) << answered.error();
  EXPECT_EQ(Json::parse(*answered)["trayHost"], false);
}

}  // namespace
}  // namespace pendulite
