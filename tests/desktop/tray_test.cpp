// The tray menu, its refresh and its clicks, on fakes with a real settings file.
#include <fstream>

#include <gtest/gtest.h>

#include "startup.hpp"
#include "store/coalescer.hpp"
#include "store/timestamp.hpp"
#include "support/agent.hpp"
#include "support/sandbox.hpp"
#include "tray/on_menu_event.hpp"
#include "tray/refresh_tray.hpp"
#include "tray/tray_menu.hpp"
#include "tray/tray_tooltip.hpp"
#include "tray/tray_update_menu.hpp"

namespace pendulite {
namespace {

using test::read_file;

// Fixture over the fake platform from AgentPlatform. setup runs the real start-up against it, and
// the timer hook records each requested path, so a check can see which timer action a click
// reached.
class TrayTest : public ::testing::Test, protected test::AgentPlatform {
protected:
  TrayTest() {
    with_desktop_shell();
    platform.hooks.timer_action = [this](std::string_view path) { timer_calls_.emplace_back(path); };
  }

  // Returns null after recording the failure, so callers assert on the pointer before using it.
  std::shared_ptr<AppState> setup() {
    auto state = run_setup(platform.handle, platform);
    EXPECT_TRUE(state.has_value()) << state.error();
    return state.value_or(nullptr);
  }
  // Writes a token set straight into the session so that refreshes treat the agent as signed in.
  static void sign_in(AppState& state) {
    (*state.session->lock())->tokens = OAuthTokens{"a", "r", 1, "Xq8xCg0OnI6bDd6D", "https://x/token", "https://x"};
  }
  void set_running(AppState& state, std::optional<RunningEntry> entry) {
    **state.running_entry.lock() = std::move(entry);
  }
  // Subtracts the seconds from the fake clock's wall time; with 65 the start lies 65000 ms back
  // and the tooltip reads 0:01:05.
  std::string started_ago(std::int64_t seconds) {
    return format_timestamp(static_cast<std::uint64_t>(clock.wall_ms() - seconds * 1000));
  }

  // The window's events but the status strip's, which says what changed in its own words.
  std::vector<std::pair<std::string, std::string>> events_except_status() {
    auto events = window.events_seen();
    std::erase_if(events, [](const auto& event) { return event.first == "agent-status"; });
    return events;
  }

  std::vector<std::string> timer_calls_;
};

// Saved settings with capture paused give the pause entry its check mark at build time. Every
// entry, the timer ones included, starts enabled until the first refresh.
TEST_F(TrayTest, TheMenuIsBuiltInItsOrderWithTheSavedCheckMarks) {
  write_settings(R"({"capturePaused": true})");
  auto state = setup();
  ASSERT_TRUE(state);
  using K = TrayEntry::Kind;
  const std::vector<std::tuple<K, std::string, std::string>> expected{
      {K::Item, "start", "Start"},
      {K::Item, "stop", "Stop"},
      {K::Item, "continue", "Continue"},
      {K::Separator, "", ""},
      {K::CheckItem, "pause", "Pause capture"},
      {K::CheckItem, "private", "Private mode"},
      {K::Item, "captured", "What I captured today"},
      {K::Separator, "", ""},
      {K::Item, "open", "Open Pendulite"},
      {K::Item, "quit", "Quit"},
  };
  const auto menu = tray.menu();
  ASSERT_EQ(menu.size(), expected.size());
  for (std::size_t i = 0; i < menu.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(menu[i].kind, std::get<0>(expected[i]));
    EXPECT_EQ(menu[i].id, std::get<1>(expected[i]));
    EXPECT_EQ(menu[i].text, std::get<2>(expected[i]));
    EXPECT_TRUE(menu[i].enabled);
  }
  // Counting separators, index 4 is the pause check item and index 5 the private one.
  EXPECT_TRUE(menu[4].checked);
  EXPECT_FALSE(menu[5].checked);
  EXPECT_EQ(tray.tooltip(), "Pendulite");
  EXPECT_EQ(tray.shown_icon, sandbox / "icon.svg");
  // Setup keeps the built entries in the state.
  EXPECT_TRUE(state->tray_items.lock().value()->has_value());
}

TEST_F(TrayTest, ACrashTestSubmenuGoesLastAfterASeparator) {
  // The hook adds a submenu entry; setup places it after a separator at the end, turning ten rows
  // into twelve.
  platform.hooks.crash_test_menu = [](TrayIcon& icon) -> std::expected<std::optional<TrayEntryHandle>, std::string> {
    auto submenu = icon.create_entry(TrayEntry{TrayEntry::Kind::Submenu, "", "Crash Test", true, false});
    if (!submenu) return std::unexpected(submenu.error());
    return *submenu;
  };
  ASSERT_TRUE(setup());
  const auto menu = tray.menu();
  ASSERT_EQ(menu.size(), 12U);
  EXPECT_EQ(menu[10].kind, TrayEntry::Kind::Separator);
  EXPECT_EQ(menu[11].text, "Crash Test");

  // A failing hook makes the whole start-up fail with the hook's own message.
  platform.hooks.crash_test_menu = [](TrayIcon&) -> std::expected<std::optional<TrayEntryHandle>, std::string> {
    return std::unexpected(std::string("cannot create the crash test items"));
  };
  EXPECT_EQ(run_setup(platform.handle, platform).error(), "cannot create the crash test items");
}

TEST_F(TrayTest, WithoutAWindowIconOrATrayStartUpStops) {
  // A path to a missing file and an empty path both count as no window icon; with the real icon
  // back, a tray that cannot show gives its own message.
  platform.window_icon = sandbox / "no-such-icon.svg";
  EXPECT_EQ(run_setup(platform.handle, platform).error(), "missing window icon");
  platform.window_icon.clear();
  EXPECT_EQ(run_setup(platform.handle, platform).error(), "missing window icon");
  platform.window_icon = sandbox / "icon.svg";
  tray.fail_show = true;
  EXPECT_EQ(run_setup(platform.handle, platform).error(), "cannot create the tray icon");
}

TEST_F(TrayTest, TheTimerEntriesFollowSignInAndTheRunningEntry) {
  auto state = setup();
  ASSERT_TRUE(state);
  struct Case {
    bool signed_in;
    bool running;
    bool start, stop, cont;
  };
  // When signed out, no timer entry is usable, whether or not an entry runs. When signed in, an
  // idle timer offers start and continue, and a running one offers only stop.
  for (const Case c : {Case{false, false, false, false, false}, Case{false, true, false, false, false},
                       Case{true, false, true, false, true}, Case{true, true, false, true, false}}) {
    SCOPED_TRACE(::testing::Message() << "signed in " << c.signed_in << ", running " << c.running);
    (*state->session->lock())->tokens.reset();
    if (c.signed_in) sign_in(*state);
    set_running(*state, c.running ? std::optional<RunningEntry>(RunningEntry{"e1", started_ago(5), std::nullopt})
                                  : std::nullopt);
    refresh_tray(platform);
    EXPECT_EQ(tray.find("start")->enabled, c.start);
    EXPECT_EQ(tray.find("stop")->enabled, c.stop);
    EXPECT_EQ(tray.find("continue")->enabled, c.cont);
    for (const char* always : {"pause", "private", "captured", "open", "quit"})
      EXPECT_TRUE(tray.find(always)->enabled) << always;
  }
}

TEST_F(TrayTest, TheTooltipShowsTheElapsedTimeAndTheTrimmedProject) {
  const std::int64_t now = clock.wall_ms();
  auto entry = [&](std::string started, std::optional<std::string> project) {
    return std::optional<RunningEntry>(RunningEntry{"e1", std::move(started), std::move(project)});
  };
  // 3 h 4 min 5 s is 11045 seconds, shown as 3:04:05; hours are not capped, as the 123-hour case
  // shows.
  const std::string three_hours = started_ago(3 * 3600 + 4 * 60 + 5);
  struct Case {
    std::optional<RunningEntry> entry;
    std::string tooltip;
  };
  // Projects are trimmed of spaces, tabs and the ideographic space, and a blank one drops the
  // middle-dot part. A start in the future, an unparseable one or an empty one shows zero time
  // instead of failing.
  const std::vector<Case> cases{
      {std::nullopt, "Pendulite"},
      {entry(three_hours, "  Deep work \t"), "3:04:05 \u00B7 Deep work"},
      {entry(three_hours, std::nullopt), "3:04:05"},
      {entry(three_hours, "   "), "3:04:05"},
      {entry(three_hours, "\u3000"), "3:04:05"},
      {entry(started_ago(9), ""), "0:00:09"},
      {entry(started_ago(123 * 3600 + 59), "P"), "123:00:59 \u00B7 P"},
      {entry(format_timestamp(static_cast<std::uint64_t>(now + 60'000)), "Later"), "0:00:00 \u00B7 Later"},
      {entry("yesterday", std::nullopt), "0:00:00"},
      {entry("", std::nullopt), "0:00:00"},
      // The clock reads 2024-05-01T10:00:00Z. The service may send its own offset; the instant counts,
      // truncated to whole seconds.
      {entry("2024-05-01T11:59:58.5+02:00", std::nullopt), "0:00:01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry ? c.entry->startedAt : "none");
    EXPECT_EQ(tray_tooltip(c.entry, now), c.tooltip);
  }

  auto state = setup();
  ASSERT_TRUE(state);
  set_running(*state, entry(three_hours, " Deep work "));
  refresh_tray(platform);
  EXPECT_EQ(tray.tooltip(), "3:04:05 \u00B7 Deep work");
  clock.advance(std::chrono::seconds(1));
  refresh_tray(platform);
  EXPECT_EQ(tray.tooltip(), "3:04:06 \u00B7 Deep work");
  set_running(*state, std::nullopt);
  refresh_tray(platform);
  EXPECT_EQ(tray.tooltip(), "Pendulite");
}

TEST_F(TrayTest, TheImageAndTheTooltipSayPausedAndRunning) {
  // Both state images are written first because a state's image is used only when its file exists;
  // the last step removes one to show the fallback.
  std::ofstream(sandbox / "icon-running.svg") << "<svg/>";
  std::ofstream(sandbox / "icon-paused.svg") << "<svg/>";
  auto state = setup();
  ASSERT_TRUE(state);
  // Signed in but idle, the tray keeps the plain icon and the bare name.
  sign_in(*state);
  refresh_tray(platform);
  EXPECT_EQ(tray.shown_icon, sandbox / "icon.svg");
  EXPECT_EQ(tray.tooltip(), "Pendulite");

  set_running(*state, RunningEntry{"e1", started_ago(65), std::string("Review")});
  refresh_tray(platform);
  EXPECT_EQ(tray.shown_icon, sandbox / "icon-running.svg");
  EXPECT_EQ(tray.tooltip(), "0:01:05 \u00B7 Review");

  // Pausing shows at once, before the next second's refresh; paused wins over running.
  tray.click("pause");
  EXPECT_EQ(tray.shown_icon, sandbox / "icon-paused.svg");
  EXPECT_EQ(tray.tooltip(), "0:01:05 \u00B7 Review (capture paused)");
  set_running(*state, std::nullopt);
  refresh_tray(platform);
  EXPECT_EQ(tray.tooltip(), "Pendulite (capture paused)");
  EXPECT_EQ(tray.shown_icon, sandbox / "icon-paused.svg");
  tray.click("pause");
  EXPECT_EQ(tray.shown_icon, sandbox / "icon.svg");
  EXPECT_EQ(tray.tooltip(), "Pendulite");

  // Without its own image a state shows the application's icon.
  std::filesystem::remove(sandbox / "icon-running.svg");
  set_running(*state, RunningEntry{"e1", started_ago(5), std::nullopt});
  refresh_tray(platform);
  EXPECT_EQ(tray.shown_icon, sandbox / "icon.svg");
}

TEST_F(TrayTest, EachMenuIdDoesItsAction) {
  auto state = setup();
  ASSERT_TRUE(state);
  window.window_calls.clear();

  for (const char* id : {"start", "stop", "continue"}) on_menu_event(platform, id);
  EXPECT_EQ(timer_calls_, (std::vector<std::string>{"/api/timer/start", "/api/timer/stop", "/api/timer/continue"}));

  on_menu_event(platform, "pause");
  // A pause click changes the session setting, the capture's paused flag and the settings file,
  // and checks the menu entry.
  EXPECT_TRUE((*state->session->lock())->settings.capturePaused);
  EXPECT_TRUE(state->capture->flag(SuspensionFlag::Paused).load());
  EXPECT_NE(read_file(data / "settings.json").find("\"capturePaused\": true"), std::string::npos);
  EXPECT_TRUE(tray.find("pause")->checked);

  on_menu_event(platform, "private");
  EXPECT_TRUE((*state->session->lock())->settings.privateMode);
  EXPECT_TRUE(tray.find("private")->checked);
  // Each toggle announces a settings change to the window with a null payload, but neither opens
  // the window.
  EXPECT_EQ(events_except_status(), (std::vector<std::pair<std::string, std::string>>{{"settings-changed", "null"},
                                                                                      {"settings-changed", "null"}}));
  EXPECT_TRUE(window.window_calls.empty());

  window.events.clear();
  on_menu_event(platform, "captured");
  EXPECT_EQ(window.window_calls, (std::vector<std::string>{"unminimize", "show", "focus"}));
  EXPECT_EQ(window.events, (std::vector<std::pair<std::string, std::string>>{{"show-captured-today", "null"}}));

  window.window_calls.clear();
  on_menu_event(platform, "open");
  EXPECT_EQ(window.window_calls, (std::vector<std::string>{"unminimize", "show", "focus"}));

  // Ids nobody knows, and actions whose part is not wired in, do nothing.
  window.window_calls.clear();
  platform.hooks = {};
  // With the hooks cleared, start, update and the crash test id have nothing to call; unknown ids
  // and the upper-case START are ignored as well.
  for (const char* id : {"", "unknown", "START", "update", "crash-test-native", "start"}) on_menu_event(platform, id);
  EXPECT_TRUE(window.window_calls.empty());
  EXPECT_EQ(timer_calls_.size(), 3U);

  on_menu_event(platform, "quit");
  // Quit is requested before the loop runs; the posted empty task gives the loop work, and run
  // then returns 0.
  loop.post([] {});
  EXPECT_EQ(loop.run(), 0);
}

TEST_F(TrayTest, ClicksComeFromTheTrayItself) {
  auto state = setup();
  ASSERT_TRUE(state);
  // Clicking the fake tray entry reaches the same handler as on_menu_event; the second click turns
  // pause off again and also clears the capture flag.
  tray.click("pause");
  EXPECT_TRUE((*state->session->lock())->settings.capturePaused);
  tray.click("pause");
  EXPECT_FALSE((*state->session->lock())->settings.capturePaused);
  EXPECT_FALSE(state->capture->flag(SuspensionFlag::Paused).load());
}

TEST_F(TrayTest, AFailedSaveKeepsCapturePausedAndTheRefreshShowsTheSavedSetting) {
  auto state = setup();
  ASSERT_TRUE(state);
  // A folder where the settings file should be: every save fails.
  std::filesystem::create_directories(data / "settings.json" / "x");
  on_menu_event(platform, "pause");
  // The capture is paused although saving failed, while the check mark and the window events
  // follow only a saved setting.
  EXPECT_TRUE(state->capture->flag(SuspensionFlag::Paused).load());
  EXPECT_FALSE(tray.find("pause")->checked);
  EXPECT_TRUE(events_except_status().empty());

  on_menu_event(platform, "private");
  EXPECT_FALSE(tray.find("private")->checked);
  // The in-memory setting changed though the file did not; the mark follows the setting.
  refresh_tray(platform);
  EXPECT_EQ(tray.find("private")->checked, (*state->session->lock())->settings.privateMode);
}

TEST_F(TrayTest, AnUnreadableSettingCountsAsOffSoTheToggleTurnsItOn) {
  auto state = setup();
  ASSERT_TRUE(state);
  (*state->session->lock()).poison();
  on_menu_event(platform, "pause");
  // Pausing still reaches the capture; the save itself cannot happen under a poisoned lock.
  EXPECT_TRUE(state->capture->flag(SuspensionFlag::Paused).load());
  // No settings-changed event is sent, since nothing was saved.
  EXPECT_TRUE(window.events.empty());
  // The refresh reads nothing from the session and leaves the timer entries off.
  refresh_tray(platform);
  EXPECT_FALSE(tray.find("start")->enabled);
  EXPECT_FALSE(tray.find("pause")->checked);
}

TEST_F(TrayTest, NothingHappensBeforeTheStateExists) {
  // Without setup no state exists, so both calls return without touching the tray or creating a
  // settings file.
  refresh_tray(platform);
  on_menu_event(platform, "pause");
  EXPECT_EQ(tray.tooltip(), "");
  EXPECT_FALSE(std::filesystem::exists(data / "settings.json"));
}

}  // namespace
}  // namespace pendulite

namespace pendulite {
namespace {

// Builds the ten-row menu with both check items off. The update item is then made hidden, shown at
// the top with a separator beneath it, disabled in place while installing, and removed together
// with its separator.
TEST(TrayUpdateMenu, TheOfferGoesToTheTopAboveASeparatorAndLeavesAgain) {
  FakeTrayIcon tray;
  ASSERT_TRUE(build_tray_menu(tray, false, false).has_value());
  auto menu = TrayUpdateMenu::create(tray);
  ASSERT_TRUE(menu.has_value());
  EXPECT_EQ(tray.menu().size(), 10U) << "made, not shown";
  menu->set_item("Update available (0.3.0)", true);
  menu->insert_at_top();
  auto rows = tray.menu();
  ASSERT_EQ(rows.size(), 12U);
  EXPECT_EQ(rows[0].id, "update");
  EXPECT_EQ(rows[0].text, "Update available (0.3.0)");
  EXPECT_EQ(rows[1].kind, TrayEntry::Kind::Separator);
  EXPECT_EQ(rows[2].id, "start");
  // Disabling edits the shown item in place.
  menu->set_item("Installing update...", false);
  EXPECT_FALSE(tray.find("update")->enabled);
  // Removal takes the separator too, so the start entry is first again.
  menu->remove();
  EXPECT_EQ(tray.menu().size(), 10U);
  EXPECT_EQ(tray.menu()[0].id, "start");
}

TEST(TrayUpdateMenu, TheCrashTestSubmenuHoldsItsThreeItems) {
  FakeTrayIcon tray;
  // The submenu is created on an empty tray, and its children are read through the handle it
  // returns.
  auto submenu = create_crash_test_submenu(tray);
  ASSERT_TRUE(submenu.has_value());
  EXPECT_EQ(tray.entry(*submenu).text, "Crash Test");
  std::vector<std::string> ids;
  for (const TrayEntry& item : tray.menu(*submenu)) ids.push_back(item.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"crash-test-native", "crash-test-panic", "crash-test-javascript"}));
}

}  // namespace
}  // namespace pendulite
