// The crash test's menu actions and log, on fakes: what each click marks, logs and does.
#include <gtest/gtest.h>

#include "support/agent.hpp"

#include "crash/crash_test.hpp"
#include "crash/crash_wiring.hpp"
#include "crash/page_scripts.hpp"
#include "fake/fake_clock.hpp"
#include "fake/fake_credential_store.hpp"
#include "fake/fake_event_loop.hpp"
#include "fake/fake_main_window.hpp"
#include "fake/fake_system_info.hpp"
#include "fake/fake_tray_icon.hpp"
#include "fake/fake_url_opener.hpp"
#include "support/sandbox.hpp"

namespace pendulite {
namespace {

using test::read_file;
using test::Sandbox;

class CrashTest : public ::testing::Test {
protected:
  CrashTestServices services() {
    return CrashTestServices{
        .reporter_running = [this] { return reporter_running_; },
        .mark_report = [this](const std::string& description, const std::string& key,
                              const std::string& kind) { marks_.push_back(description + "|" + key + "|" + kind); },
        .log_folder = [this]() -> std::expected<std::filesystem::path, std::string> { return sandbox_ / "logs"; },
        .now_timestamp = [] { return std::string("2026-12-14T10:00:00.000Z"); },
        .standard_error = [this](const std::string& line) { stderr_.push_back(line); },
        .has_main_window = [this] { return window_; },
        .window_visible = [this] { return visible_; },
        .page_url = [this] { return url_; },
        .run_script = [this](std::string_view script) -> std::expected<std::string, std::string> {
          scripts_.emplace_back(script);
          return script_result_;
        },
        .fatal_error = [this](const std::string& message) { fatal_.push_back(message); },
        .invalid_write = [this] { ++invalid_writes_; },
    };
  }
  std::string log() { return read_file(sandbox_ / "logs" / "crash-test.log"); }

  Sandbox sandbox_;
  bool reporter_running_ = true;
  bool window_ = true;
  bool visible_ = false;
  std::expected<std::string, std::string> url_ = "pendulite://app/app/index.html?x=1#top";
  std::expected<std::string, std::string> script_result_ = "null";
  std::vector<std::string> marks_, stderr_, scripts_, fatal_;
  int invalid_writes_ = 0;
};

TEST_F(CrashTest, NativeAndPanicMarkLogAndDie) {
  trigger_crash_test(services(), "crash-test-native");
  trigger_crash_test(services(), "crash-test-panic");
  EXPECT_EQ(marks_, (std::vector<std::string>{"Pendulite crash test: native|crash-test|native",
                                              "Pendulite crash test: panic|crash-test|panic"}));
  EXPECT_EQ(invalid_writes_, 1);
  ASSERT_EQ(fatal_.size(), 1U);
  EXPECT_TRUE(fatal_[0].starts_with("Pendulite crash test: "));
  EXPECT_EQ(log(), "2026-12-14T10:00:00.000Z native: crashing now\n2026-12-14T10:00:00.000Z panic: panicking now\n");
  EXPECT_EQ(stderr_, (std::vector<std::string>{"pendulite: crash test: native: crashing now",
                                               "pendulite: crash test: panic: panicking now"}));
}

TEST_F(CrashTest, WithoutReportingTheMarkSaysNothingIsSent) {
  reporter_running_ = false;
  trigger_crash_test(services(), "crash-test-native");
  EXPECT_TRUE(marks_.empty());
  EXPECT_EQ(stderr_.front(),
            "pendulite: crash test: native: crash reporting is off (no BugSplat database), so nothing is sent");
}

TEST_F(CrashTest, JavaScriptThrowsInTheMainWindowAndSaysWhere) {
  struct Case {
    const char* name;
    bool window;
    bool visible;
    std::expected<std::string, std::string> url;
    std::expected<std::string, std::string> script;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"hidden window",
       true,
       false,
       "pendulite://app/app/index.html?x=1#top",
       "null",
       {"javascript: throwing in the main window (hidden, at pendulite://app/app/index.html)"}},
      {"showing window",
       true,
       true,
       "pendulite://app/app/",
       "null",
       {"javascript: throwing in the main window (showing, at pendulite://app/app/)"}},
      {"unknown page",
       true,
       true,
       std::unexpected(std::string("the window is starting")),
       "null",
       {"javascript: throwing in the main window (showing, at an unknown page (the window is starting))"}},
      {"script refused",
       true,
       false,
       "pendulite://app/app/",
       std::unexpected(std::string("no page")),
       {"javascript: throwing in the main window (hidden, at pendulite://app/app/)",
        "javascript: the window would not run the script: no page"}},
      {"no window", false, false, "x", "null", {"javascript: there is no main window to throw in"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stderr_.clear();
    scripts_.clear();
    window_ = c.window;
    visible_ = c.visible;
    url_ = c.url;
    script_result_ = c.script;
    trigger_crash_test(services(), "crash-test-javascript");
    std::vector<std::string> expected;
    for (const auto& line : c.lines) expected.push_back("pendulite: crash test: " + line);
    EXPECT_EQ(stderr_, expected);
    EXPECT_EQ(scripts_.size(), c.window ? 1U : 0U);
    if (!scripts_.empty()) {
      EXPECT_EQ(scripts_[0], kCrashTestScript);
    }
  }
  trigger_crash_test(services(), "crash-test-unknown");
  trigger_crash_test(services(), "");
  EXPECT_EQ(marks_.size(), std::size(cases));
}

TEST_F(CrashTest, OutcomesAreLoggedCutTo300Characters) {
  on_crash_test_outcome(services(), R"("click 1 on this page: sent")");
  on_crash_test_outcome(services(), "not json {");
  const std::string long_text(400, 'y');
  on_crash_test_outcome(services(), "\"" + std::string(299, 'x') + "\u00e9\u00e9\"");
  on_crash_test_outcome(services(), long_text);
  EXPECT_EQ(stderr_[0], "pendulite: crash test: javascript: click 1 on this page: sent");
  EXPECT_EQ(stderr_[1], "pendulite: crash test: javascript: not json {");
  EXPECT_EQ(stderr_[2], "pendulite: crash test: javascript: " + std::string(299, 'x') + "\u00e9");
  EXPECT_EQ(stderr_[3], "pendulite: crash test: javascript: " + std::string(300, 'y'));
}

// The agent's wiring: the switch decides the submenu, the clicks and the outcome listener together,
// and the javascript test asks the real window interface.
TEST_F(CrashTest, TheSwitchWiresTheSubmenuClicksAndOutcomeListenerTogether) {
  for (const bool enabled : {false, true}) {
    SCOPED_TRACE(enabled ? "on" : "off");
    stderr_.clear();
    test::AgentPlatform agent;
    FakeMainWindow& window = agent.window;
    FakeTrayIcon& tray = agent.tray;
    Platform& platform = agent.platform;
    wire_crash_test(platform, std::make_shared<const CrashTestServices>(with_main_window(services(), window)), enabled);

    auto submenu = platform.hooks.crash_test_menu(tray);
    ASSERT_TRUE(submenu.has_value());
    ASSERT_EQ(submenu->has_value(), enabled);
    window.page_emit("crash-test-outcome", R"("click 1 on this page: sent")");
    window.page_emit("settings-changed", "null");
    if (!enabled) {
      EXPECT_FALSE(platform.hooks.trigger_crash_test);
      EXPECT_TRUE(stderr_.empty());
      continue;
    }
    std::vector<std::string> items;
    for (const TrayEntry& item : tray.menu(**submenu)) items.push_back(item.id + "|" + item.text);
    EXPECT_EQ(tray.entry(**submenu).text, "Crash Test");
    EXPECT_EQ(items,
              (std::vector<std::string>{"crash-test-native|Native crash", "crash-test-panic|Fatal error in Pendulite",
                                        "crash-test-javascript|JavaScript error"}));
    window.visible = true;
    platform.hooks.trigger_crash_test("crash-test-javascript");
    EXPECT_EQ(stderr_,
              (std::vector<std::string>{
                  "pendulite: crash test: javascript: click 1 on this page: sent",
                  "pendulite: crash test: javascript: throwing in the main window (showing, at an unknown page "
                  "(the window has no page open))",
                  "pendulite: crash test: javascript: the window would not run the script: no page in the "
                  "fake window"}));
  }
}

TEST(CrashTestLog, AnUnwritableFolderStillWritesTheStandardErrorLine) {
  std::vector<std::string> lines;
  CrashTestServices services;
  services.log_folder = []() -> std::expected<std::filesystem::path, std::string> {
    return std::unexpected(std::string("no home"));
  };
  services.standard_error = [&](const std::string& line) { lines.push_back(line); };
  log_crash_test(services, "native: crashing now");
  EXPECT_EQ(lines, (std::vector<std::string>{"pendulite: crash test: native: crashing now"}));
}

}  // namespace
}  // namespace pendulite
