// The shortcut texts, the two shortcuts' actions and login start, on fakes with a real settings file.
#include <fstream>

#include <gtest/gtest.h>

#include "autostart.hpp"
#include "fake/fake_clock.hpp"
#include "fake/fake_credential_store.hpp"
#include "fake/fake_event_loop.hpp"
#include "fake/fake_global_shortcuts.hpp"
#include "fake/fake_login_start.hpp"
#include "fake/fake_main_window.hpp"
#include "fake/fake_system_info.hpp"
#include "fake/fake_tray_icon.hpp"
#include "fake/fake_url_opener.hpp"
#include "shortcuts/on_shortcut.hpp"
#include "shortcuts/shortcut_parser.hpp"
#include "startup.hpp"
#include "support/agent.hpp"
#include "support/sandbox.hpp"

namespace pendulite {
namespace {

using test::read_file;

constexpr Shortcut kControlShiftS{modifier::kControl | modifier::kShift, static_cast<Key>('S')};
constexpr Shortcut kControlShiftP{modifier::kControl | modifier::kShift, static_cast<Key>('P')};

TEST(ShortcutParser, ReadsModifiersAndOneKey) {
  const std::vector<std::pair<std::string, Shortcut>> cases{
      {"CommandOrControl+Shift+S", kControlShiftS},
      {"CommandOrControl+Shift+P", kControlShiftP},
      {"shift+cmdorctrl+s", kControlShiftS},
      {" Ctrl + Shift + KeyS ", kControlShiftS},
      {"Alt+F12", {modifier::kAlt, static_cast<Key>(static_cast<std::uint32_t>(Key::F1) + 11)}},
      {"Super+Space", {modifier::kSuper, Key::Space}},
      {"Control+Alt+Digit5", {modifier::kControl | modifier::kAlt, static_cast<Key>('5')}},
      {"Control+PageDown", {modifier::kControl, Key::PageDown}},
      {"Control+/", {modifier::kControl, static_cast<Key>('/')}},
      {"F1", {0, Key::F1}},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    auto parsed = parse_shortcut(text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(*parsed, expected);
  }
  EXPECT_EQ(shortcut_text(kControlShiftS), "Control+Shift+S");
  EXPECT_EQ(shortcut_text(*parse_shortcut("super+alt+f24")), "Alt+Super+F24");
  EXPECT_EQ(shortcut_text(*parse_shortcut("Ctrl+Escape")), "Control+Escape");
}

TEST(ShortcutParser, RefusesBadTextsWithAClearError) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"", "the shortcut is empty"},
      {"  \t ", "the shortcut is empty"},
      {std::string(100'000, 'A'), "the shortcut is too long"},
      {"Control+" + std::string(200, '+') + "S", "the shortcut is too long"},
      {"Control+Control+S", "the shortcut repeats the modifier \"Control\""},
      {"Ctrl+CommandOrControl+S", "the shortcut repeats the modifier \"CommandOrControl\""},
      {"Control+Shift", "the shortcut has no key after its modifiers"},
      {"Control+Foo", "unknown key \"Foo\" in the shortcut"},
      {"Control+\xC3\xA9", "unknown key \"??\" in the shortcut"},
      {"Control+\xFF\xFE", "unknown key \"??\" in the shortcut"},
      {std::string("Control+S\0", 10), "unknown key \"S?\" in the shortcut"},
      {"Control++S", "the shortcut has an empty part"},
      {"Control+S+", "the shortcut has an empty part"},
      {"S+Control", "the key must be the last part of the shortcut"},
      {"Control+S+T", "the key must be the last part of the shortcut"},
      {"F0", "unknown key \"F0\" in the shortcut"},
      {"F25", "unknown key \"F25\" in the shortcut"},
      {"Control+" + std::string(60, 'x'), "unknown key \"xxxxxxxxxxxxxxxxxxxxxxxx...\" in the shortcut"},
  };
  for (const auto& [text, error] : cases) {
    SCOPED_TRACE(text.substr(0, 40));
    auto parsed = parse_shortcut(text);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error(), error);
  }
}

TEST(SyncAutostart, OnlyASignedInUserGetsLoginStartAndTheSettingCanAlwaysRemoveIt) {
  struct Case {
    bool signed_in, enabled, before, after;
    int calls;
  };
  for (const Case c :
       {Case{true, true, false, true, 1}, Case{false, true, false, false, 0}, Case{false, true, true, true, 0},
        Case{true, false, true, false, 1}, Case{false, false, true, false, 1}}) {
    SCOPED_TRACE(::testing::Message() << "signed in " << c.signed_in << ", enabled " << c.enabled << ", before "
                                      << c.before);
    FakeLoginStart login_start;
    login_start.enabled = c.before;
    sync_autostart(login_start, c.signed_in, c.enabled);
    EXPECT_EQ(login_start.enabled, c.after);
    EXPECT_EQ(login_start.calls, c.calls);
  }
  FakeLoginStart failing;
  failing.fail = true;
  sync_autostart(failing, true, true);  // ignored
  EXPECT_EQ(failing.calls, 1);

  // After a sign-in the user is signed in by definition; the setting still decides.
  FakeLoginStart after_sign_in;
  Session session;
  sync_autostart_after_sign_in(&after_sign_in, session);
  EXPECT_TRUE(after_sign_in.enabled);
  session.settings.autostart = false;
  sync_autostart_after_sign_in(&after_sign_in, session);
  EXPECT_FALSE(after_sign_in.enabled);
  sync_autostart_after_sign_in(nullptr, session);
}

class ShortcutTest : public ::testing::Test, protected test::AgentPlatform {
protected:
  ShortcutTest() {
    with_desktop_shell();
    platform.hooks.timer_action = [this](std::string_view path) { timer_calls_.emplace_back(path); };
  }

  std::vector<std::string> timer_calls_;
};

TEST_F(ShortcutTest, TheDefaultsAreRegisteredMainFirst) {
  ASSERT_TRUE(setup().has_value());
  EXPECT_EQ(shortcuts.registered, (std::vector<Shortcut>{kControlShiftS, kControlShiftP}));
}

TEST_F(ShortcutTest, AnUnparsableTextIsSkippedAndARefusedOneStopsStartUp) {
  write_settings(R"({"hotkey": "Control+Nothing"})");
  ASSERT_TRUE(setup().has_value());
  EXPECT_EQ(shortcuts.registered, (std::vector<Shortcut>{kControlShiftP}));

  shortcuts.registered.clear();
  write_settings(R"({"hotkey": "Ctrl+Shift+P"})");
  EXPECT_EQ(setup().error(), "cannot register the shortcut Control+Shift+P: the key combination is already in use");

  shortcuts.registered.clear();
  shortcuts.taken_elsewhere = {kControlShiftS};
  write_settings("{}");
  EXPECT_EQ(setup().error(), "cannot register the shortcut Control+Shift+S: the key combination is already in use");
}

TEST_F(ShortcutTest, AKeyTheKeyboardMapLacksStopsStartUpNamingEveryKeyItLacks) {
  const auto f = [](std::uint32_t n) { return static_cast<Key>(static_cast<std::uint32_t>(Key::F1) + n - 1); };
  struct Case {
    std::vector<Key> missing;
    const char* hotkey;
    const char* error;
  };
  const Case cases[] = {
      {{f(13), f(14), f(15), f(16), f(17), f(18), f(19), f(20), f(21), f(22), f(23), f(24)},
       "Control+Shift+F13",
       "cannot register the shortcut Control+Shift+F13: the current keyboard map has no F13 key (it lacks F13 to F24)"},
      {{f(12), f(13), Key::Insert, static_cast<Key>('['), static_cast<Key>(']')},
       "Alt+Insert",
       "cannot register the shortcut Alt+Insert: the current keyboard map has no Insert key (it lacks F12, F13, "
       "Insert, "
       "[, ])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hotkey);
    shortcuts.registered.clear();
    shortcuts.missing_keys = c.missing;
    write_settings(std::string(R"({"hotkey": ")") + c.hotkey + R"("})");
    EXPECT_EQ(setup().error(), c.error);
  }
  // A refusal of a key the map has keeps the desktop's own reason.
  shortcuts.registered.clear();
  shortcuts.taken_elsewhere = {kControlShiftS};
  write_settings("{}");
  EXPECT_EQ(setup().error(), "cannot register the shortcut Control+Shift+S: the key combination is already in use");
}

TEST_F(ShortcutTest, WithoutADisplayTheShortcutsAreSkippedWithOneLine) {
  shortcuts.has_display = false;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(setup().has_value());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "pendulite: no X display: the global shortcuts are off\n");
  EXPECT_TRUE(shortcuts.registered.empty());
}

TEST_F(ShortcutTest, ThePauseShortcutPressedTwicePausesThenResumes) {
  auto state = setup();
  ASSERT_TRUE(state.has_value());
  shortcuts.press(kControlShiftP);
  EXPECT_TRUE((*(*state)->session->lock())->settings.capturePaused);
  EXPECT_NE(read_file(data / "settings.json").find("\"capturePaused\": true"), std::string::npos);
  EXPECT_TRUE(tray.find("pause")->checked);
  shortcuts.release(kControlShiftP);
  EXPECT_TRUE((*(*state)->session->lock())->settings.capturePaused);
  shortcuts.press(kControlShiftP);
  EXPECT_FALSE((*(*state)->session->lock())->settings.capturePaused);
  EXPECT_NE(read_file(data / "settings.json").find("\"capturePaused\": false"), std::string::npos);
  // Each press says "settings-changed", and the status strip hears paused, then capturing again.
  std::vector<std::string> names;
  for (const auto& [event, payload] : window.events) names.push_back(event);
  EXPECT_EQ(names, (std::vector<std::string>{"settings-changed", "agent-status", "settings-changed", "agent-status"}));
  EXPECT_TRUE(timer_calls_.empty());
}

TEST_F(ShortcutTest, TheMainShortcutSignedOutOpensTheWindowAndAsksNothing) {
  ASSERT_TRUE(setup().has_value());
  shortcuts.press(kControlShiftS);
  EXPECT_EQ(window.window_calls, (std::vector<std::string>{"unminimize", "show", "focus"}));
  EXPECT_TRUE(timer_calls_.empty());
}

TEST_F(ShortcutTest, TheMainShortcutSignedInStopsARunningTimerOrStartsOne) {
  auto state = setup();
  ASSERT_TRUE(state.has_value());
  (*(*state)->session->lock())->tokens = OAuthTokens{"a", "r", 1, "Xq7pLm2VdR9sKt4B", "https://x/token", "https://x"};
  **(*state)->running_entry.lock() = RunningEntry{"e1", "2024-05-01T09:00:00Z", std::nullopt};
  shortcuts.press(kControlShiftS);
  **(*state)->running_entry.lock() = std::nullopt;
  shortcuts.press(kControlShiftS);
  shortcuts.release(kControlShiftS);
  EXPECT_EQ(timer_calls_, (std::vector<std::string>{"/api/timer/stop", "/api/timer/start"}));
  EXPECT_TRUE(window.window_calls.empty());
}

TEST_F(ShortcutTest, LoginStartFollowsTheSettingAtStartUp) {
  login_start.enabled = true;
  write_settings(R"({"autostart": false})");
  ASSERT_TRUE(setup().has_value());
  EXPECT_FALSE(login_start.enabled);
  shortcuts.registered.clear();
  write_settings(R"({"autostart": true})");
  ASSERT_TRUE(setup().has_value());
  EXPECT_FALSE(login_start.enabled) << "signed out: nothing is created";
}

}  // namespace
}  // namespace pendulite
