// The main window as the agent sees it: a real pendulite-window process under the test X server,
// driven through the agent's side of the link.
#include "linux/window_process_main_window.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "crash/page_scripts.hpp"
#include "linux/glib_event_loop.hpp"
#include "support/sandbox.hpp"
#include "window_link/link_protocol.hpp"

// The test's own environment, including the XDG folders SetUp sets, is what
// window_exit_status_after hands to the window it spawns.
extern char** environ;

namespace pendulite {
namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

const std::filesystem::path kWindowExecutable = std::string(PENDULITE_BINARY_DIR) + "/desktop/pendulite-window";

// Waits for a condition; generous, because a loaded CI machine under sanitizers starts WebKit slowly.
bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit = 90s) {
  // Polled every 50 ms; one last check after the deadline means a condition that became true
  // during the final sleep still counts.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return condition();
}

// A pid of zero or less is never reported gone. A zombie still answers kill with signal 0, so it
// counts as present; is_zombie covers that state.
bool process_gone(int pid) { return pid > 0 && ::kill(pid, 0) != 0; }

// Dead, its files closed, and not yet reaped by its parent.
bool is_zombie(int pid) {
  // A missing stat file leaves the line empty, so a process that is fully gone is not a zombie.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The name in parentheses may itself contain ')', so the last one is taken. The state letter
  // sits two characters after it, past the space.
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// An answer whose members are neither in alphabetical nor in any hash order, nested and in arrays.
constexpr std::string_view kOrderedAnswer =
    R"({"signedIn":true,"serverUrl":"https://standin.test","deviceName":"desk","capturePaused":false,)"
    R"("privateMode":false,"captureSupported":true,"permissions":{"accessibility":"granted"},)"
    R"("signedOutReason":null,"storeError":null,"rows":[{"id":3,"app":"B","title":"t","start":"2024-05-01T10:00:00Z",)"
    R"("end":"2024-05-01T10:00:05Z","idle":false,"uploaded":true},{"id":1,"app":"A","title":"u",)"
    R"("start":"2024-05-01T10:00:05Z","end":"2024-05-01T10:00:09Z","idle":true,"uploaded":false}]})";

// Each test runs the GlibEventLoop on runner_ while the test thread drives the window. The
// handlers record what the page asks and opens into the vectors below, guarded by mutex_, because
// both threads touch them.
class WindowProcessTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X server (scripts/with-test-session.sh)";
    // The window keeps its web data under the data folder; a test keeps it in its sandbox.
    setenv("XDG_DATA_HOME", (sandbox_ / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (sandbox_ / "cache").c_str(), 1);
  }

  void open(WindowProcessOptions options) {
    // The handlers are all set before the loop thread starts.
    window_ = std::make_unique<WindowProcessMainWindow>(loop_, std::move(options));
    window_->set_invoke_handler([this](std::string command, std::string args, InvokeReply reply) {
      std::lock_guard<std::mutex> hold(mutex_);
      calls_.emplace_back(command, args);
      // The answer is a JSON string of echo_size_ 'x' characters. With echo_size_ at 4096 it is
      // 4098 bytes including its quotes, and the flood test relies on that size.
      if (command == "echo") {
        ++echoes_;
        reply(Json(std::string(echo_size_, 'x')).dump());
      } else if (command == "desktop_state") {
        // The serverUrl here is what shows_state looks for on the page.
        reply(R"({"signedIn":false,"serverUrl":"https://standin.test","deviceName":"desk"})");
      } else if (command == "ordered_answer") {
        reply(std::string(kOrderedAnswer));
      } else {
        // A refusal is sent as a text, which the page receives as the rejection value, for example
        // "unknown command: no_such_command".
        reply(std::unexpected("unknown command: " + command));
      }
    });
    window_->set_open_url_handler([this](std::string url) {
      std::lock_guard<std::mutex> hold(mutex_);
      opened_.push_back(std::move(url));
    });
    window_->set_page_event_handler([this](std::string event, std::string payload) {
      std::lock_guard<std::mutex> hold(mutex_);
      page_events_.emplace_back(event, payload);
    });
    // Runs until TearDown calls loop_.exit.
    runner_ = std::thread([this] { loop_.run(); });
  }

  void TearDown() override {
    // Not joinable when SetUp skipped the test or the test never called open, as in the
    // malformed-input test. In those cases there is nothing to stop.
    if (!runner_.joinable()) return;
    // The window goes first, while the loop thread still runs; only then is the loop told to exit
    // and joined.
    window_.reset();
    loop_.exit(0);
    runner_.join();
  }

  std::size_t echoes() {
    std::lock_guard<std::mutex> hold(mutex_);
    return echoes_;
  }

  std::vector<std::string> opened() {
    std::lock_guard<std::mutex> hold(mutex_);
    return opened_;
  }

  std::size_t state_calls() {
    std::lock_guard<std::mutex> hold(mutex_);
    std::size_t count = 0;
    // Counts only desktop_state calls, the call the page makes each time it reads the state.
    for (const auto& [command, args] : calls_) count += command == "desktop_state" ? 1 : 0;
    return count;
  }

  // Runs a script that leaves its outcome in window.__outcome and waits for it.
  std::string outcome_of(const std::string& script) {
    // The trailing null makes the script's own value null rather than whatever the script
    // evaluates to, often a promise.
    EXPECT_TRUE(window_->run_script("window.__outcome = undefined; " + script + "; null").has_value());
    std::string value;
    eventually([&] {
      // String() turns the outcome into a JSON string, which is parsed back below. If it is never
      // set within the wait, value stays empty, and the caller's comparison fails.
      auto result = window_->run_script("window.__outcome === undefined ? null : String(window.__outcome)");
      if (!result || *result == "null") return false;
      value = Json::parse(*result).get<std::string>();
      return true;
    });
    return value;
  }

  bool shows_state() {
    const auto text = window_->run_script("(document.querySelector('[data-key=serverUrl]') || {}).textContent || null");
    return text && *text == Json(Json("https://standin.test").dump()).dump();
  }

  test::Sandbox sandbox_;
  GlibEventLoop loop_;
  std::unique_ptr<WindowProcessMainWindow> window_;
  std::thread runner_;
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> calls_;
  std::vector<std::pair<std::string, std::string>> page_events_;
  std::vector<std::string> opened_;
  // Set before open, and read by the echo handler on the loop thread.
  std::size_t echo_size_ = 0;
  std::size_t echoes_ = 0;
};

TEST_F(WindowProcessTest, ThePageReadsTheStateThroughTheBridgeAndHearsEvents) {
  open({.executable = kWindowExecutable, .hidden_lifetime = 10min});
  ASSERT_TRUE(window_->has_main_window());
  // Before the first show there is no page, so page_url is empty.
  EXPECT_FALSE(window_->is_visible());
  EXPECT_EQ(window_->page_url(), std::nullopt);

  window_->show();
  ASSERT_TRUE(eventually([&] { return window_->is_visible(); }));
  ASSERT_TRUE(eventually([&] { return shows_state(); }));
  EXPECT_EQ(window_->page_url(), "pendulite://localhost/app/");
  // run_script answers with JSON text, so the title comes back inside quotes.
  EXPECT_EQ(window_->run_script("document.title").value(), "\"Pendulite\"");

  // The page listens to "settings-changed" and reads the state again.
  const std::size_t before = state_calls();
  // The payload is JSON text; "null" is the JSON null.
  window_->emit("settings-changed", "null");
  // The page answers the event by calling desktop_state again, which raises the count.
  EXPECT_TRUE(eventually([&] { return state_calls() > before; }));

  // The payload of a page event reaches the agent as JSON text, so 'fine' is recorded as
  // "\"fine\"".
  EXPECT_EQ(outcome_of("window.__PENDULITE__.emit('crash-test-outcome', 'fine').then(() => window.__outcome = 'sent')"),
            "sent");
  EXPECT_TRUE(eventually([&] {
    std::lock_guard<std::mutex> hold(mutex_);
    return !page_events_.empty();
  }));
  {
    std::lock_guard<std::mutex> hold(mutex_);
    EXPECT_EQ(page_events_.front(), (std::pair<std::string, std::string>{"crash-test-outcome", "\"fine\""}));
  }

  window_->hide();
  EXPECT_TRUE(eventually([&] { return !window_->is_visible(); }));
}

TEST_F(WindowProcessTest, AnswersReachThePageWithTheirMembersInTheirOrder) {
  open({.executable = kWindowExecutable, .hidden_lifetime = 10min});
  window_->show();
  ASSERT_TRUE(eventually([&] { return shows_state(); }));
  // The text the page makes of each answer: the same, member for member, every time.
  const std::string seen = outcome_of(
      "Promise.all([1, 2, 3, 4, 5, 6].map(() => window.__PENDULITE__.invoke('ordered_answer')))"
      ".then((all) => window.__outcome = all.map((value) => JSON.stringify(value)).join('\\n'))");
  std::string expected;
  // Builds the six copies joined by newlines, the same way the page script joins them.
  for (int i = 0; i < 6; ++i) expected += (i == 0 ? "" : "\n") + std::string(kOrderedAnswer);
  EXPECT_EQ(seen, expected);
  // Refusals still arrive as texts.
  EXPECT_EQ(outcome_of("window.__PENDULITE__.invoke('no_such_command').catch((error) => window.__outcome = error)"),
            "unknown command: no_such_command");
}

TEST_F(WindowProcessTest, BadCallsAreRefusedWithATextAndOtherOriginsGetNoBridge) {
  open({.executable = kWindowExecutable, .hidden_lifetime = 10min});
  window_->show();
  ASSERT_TRUE(eventually([&] { return shows_state(); }));
  // Resolved calls come back as "resolved " plus the JSON of the value; rejected ones come back as
  // the bare rejection text.
  const auto rejection = [this](const std::string& call) {
    return outcome_of(call +
                      ".then(v => window.__outcome = 'resolved ' + JSON.stringify(v), e => window.__outcome = e)");
  };
  EXPECT_EQ(rejection("window.__PENDULITE__.invoke(42)"), "command must be a string");
  EXPECT_EQ(rejection("window.__PENDULITE__.invoke('desktop_state', 'text')"), "arguments must be an object");
  // A two-million-character string is enough to make the call be refused for its size.
  EXPECT_EQ(rejection("window.__PENDULITE__.invoke('desktop_state', {blob: 'x'.repeat(2000000)})"),
            "the call is too large");
  EXPECT_EQ(rejection("window.__PENDULITE__.invoke('no_such_command')"), "unknown command: no_such_command");
  EXPECT_EQ(rejection("window.__PENDULITE__.listen(7)"), "listen needs an event name and a handler");
  EXPECT_EQ(rejection("window.__PENDULITE__.invoke('desktop_state').then(s => s.deviceName)"), "resolved \"desk\"");

  // A frame of another document gets no bridge, and even the raw channel, with a guessed secret, is refused.
  ASSERT_TRUE(window_
                  ->run_script("const f = document.createElement('iframe'); f.id = 'other'; "
                               "document.body.append(f); null")
                  .has_value());
  // An iframe with no src; it is not one of the window's own pages.
  const std::string other = "document.getElementById('other').contentWindow";
  // Polled because the frame's document may not be in place at once. typeof yields a string, so
  // the JSON answer carries quotes.
  EXPECT_TRUE(eventually(
      [&] { return window_->run_script("typeof " + other + ".__PENDULITE__").value_or("") == "\"undefined\""; }));
  // Only part of the refusal text is checked.
  EXPECT_NE(rejection(other + ".webkit.messageHandlers.pendulite.postMessage({secret: 'guess', kind: 'invoke', "
                              "command: 'desktop_state', args: {}})")
                .find("only from the window's own pages"),
            std::string::npos);
}

// Addresses a script of the page goes to; what the user clicks is in window_page_test.
TEST_F(WindowProcessTest, TheWindowStaysOnTheAppAndSendsWebAddressesToTheBrowser) {
  open({.executable = kWindowExecutable, .hidden_lifetime = 10min});
  window_->show();
  ASSERT_TRUE(eventually([&] { return shows_state(); }));
  ASSERT_TRUE(window_->run_script("window.__mark = 'still the app'; null").has_value());
  struct Case {
    std::string script;
    std::string opened;  // what reaches the browser; empty for nothing
  };
  const std::vector<Case> cases{
      {"location.href = 'https://example.test/away?q=1#top'", "https://example.test/away?q=1#top"},
      {"location.assign('HTTP://Example.test/upper')", "http://example.test/upper"},
      {"location.href = 'file:///etc/hostname'", ""},
      {"location.href = 'data:text/html,<p>elsewhere</p>'", ""},
      {"location.href = 'about:blank'", ""},
      {"location.href = 'ftp://example.test/file'", ""},
  };
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].script);
    ASSERT_TRUE(window_->run_script(cases[i].script + "; null").has_value());
    if (!cases[i].opened.empty()) expected.push_back(cases[i].opened);
    // A web address after each case shows that the case's own decision has been taken.
    const std::string after = "https://example.test/after-" + std::to_string(i);
    // Opened addresses arrive in order, so once the count reaches expected.size(), the case before
    // has been decided. For example, after case 2 (file) the list is away, after-0, upper,
    // after-1, after-2: five entries, with nothing added for the file address.
    ASSERT_TRUE(window_->run_script("location.href = '" + after + "'; null").has_value());
    expected.push_back(after);
    ASSERT_TRUE(eventually([&] { return opened().size() >= expected.size(); })) << opened().size();
    EXPECT_EQ(opened(), expected);
    // The page never left and was never reloaded, since the mark set before the loop survives.
    EXPECT_EQ(window_->page_url(), "pendulite://localhost/app/");
    EXPECT_EQ(window_->run_script("window.__mark").value_or(""), "\"still the app\"");
  }
  EXPECT_TRUE(shows_state());
}

TEST_F(WindowProcessTest, ThePageSetsTheWindowsThemeAndShowsHidesAndFocusesItWithoutTheAgent) {
  open({.executable = kWindowExecutable, .hidden_lifetime = 10min});
  window_->show();
  ASSERT_TRUE(eventually([&] { return shows_state(); }));
  const auto invoke = [this](const std::string& command, const std::string& args) {
    return outcome_of(
        "window.__PENDULITE__.invoke('" + command + "', " + args +
        ").then(v => window.__outcome = 'ok ' + JSON.stringify(v), e => window.__outcome = 'error ' + e)");
  };
  const auto page_is_dark = [this] {
    return window_->run_script("matchMedia('(prefers-color-scheme: dark)').matches").value_or("");
  };
  // The test session's desktop theme starts light, which is what null must return to at the end of
  // the loop below.
  ASSERT_EQ(page_is_dark(), "false");
  // The frame's theme, which the page's own colour scheme follows; null is the desktop's again.
  for (const auto& [theme, dark] : std::vector<std::pair<std::string, std::string>>{
           {"'dark'", "true"}, {"'light'", "false"}, {"'dark'", "true"}, {"null", "false"}}) {
    SCOPED_TRACE(theme);
    EXPECT_EQ(invoke("set_window_theme", "{theme: " + theme + "}"), "ok null");
    EXPECT_TRUE(eventually([&] { return page_is_dark() == dark; }));
  }
  // Both an unknown theme and a missing theme member get the same refusal text.
  EXPECT_EQ(invoke("set_window_theme", "{theme: 'blue'}"),
            "error invalid args for command set_window_theme: `theme` must be \"light\", \"dark\" or null");
  EXPECT_EQ(invoke("set_window_theme", "{}"),
            "error invalid args for command set_window_theme: `theme` must be \"light\", \"dark\" or null");

  // Hiding, showing and focusing are asked for by the page, not by the agent.
  EXPECT_EQ(invoke("hide_window", "{}"), "ok null");
  EXPECT_TRUE(eventually([&] { return !window_->is_visible(); }));
  EXPECT_EQ(invoke("show_window", "{}"), "ok null");
  EXPECT_TRUE(eventually([&] { return window_->is_visible(); }));
  EXPECT_EQ(invoke("focus_window", "{}"), "ok null");
  std::lock_guard<std::mutex> hold(mutex_);
  // Every call that reached the agent was a state read, so set_window_theme and the window
  // commands were handled without the agent. The lock is held until the test ends.
  for (const auto& [command, args] : calls_) EXPECT_EQ(command, "desktop_state");
}

// The page's web processes: the window's children that WebKit starts for its pages.
std::vector<int> page_processes_of(int window) {
  std::vector<int> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pid_text = entry.path().filename();
    // Skips /proc entries that are not process ids, such as "self".
    if (pid_text.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // The name is what lies between the first '(' and the last ')'. The state and parent pid
    // follow the last ')' and its space.
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 >= line.size()) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    int parent = 0;
    rest >> state >> parent;
    // The kernel keeps only the first 15 characters of a process name, hence the cut-off spelling.
    // Zombies are left out, so a killed page process that has not been reaped is not counted.
    if (parent == window && state != "Z" && line.substr(open + 1, close - open - 1) == "WebKitWebProces") {
      found.push_back(std::stoi(pid_text));
    }
  }
  return found;
}

TEST_F(WindowProcessTest, APageProcessThatDiesIsReplacedAndTheAppLoadsAgain) {
  open({.executable = kWindowExecutable, .hidden_lifetime = 10min});
  window_->show();
  ASSERT_TRUE(eventually([&] { return shows_state(); }));
  // Two rounds show that a replacement page process can itself be replaced.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(window_->run_script("window.__mark = 'old page'; null").has_value());
    const auto pages = page_processes_of(window_->window_pid());
    // Exactly one page process is expected, so the one killed is surely the page's.
    ASSERT_EQ(pages.size(), 1u);
    ASSERT_EQ(::kill(pages.front(), SIGKILL), 0);
    ASSERT_TRUE(eventually([&] {
      const auto now = page_processes_of(window_->window_pid());
      // The replacement must be a different process, and the app must show its state again.
      return now.size() == 1 && now.front() != pages.front() && shows_state();
    }));
    EXPECT_EQ(window_->page_url(), "pendulite://localhost/app/");
    // The mark is gone, so the app was loaded fresh in the new process rather than kept.
    EXPECT_EQ(window_->run_script("window.__mark === undefined").value_or(""), "true");
    EXPECT_TRUE(window_->is_visible());
  }
  // The new page listens again.
  const std::size_t before = state_calls();
  window_->emit("settings-changed", "null");
  EXPECT_TRUE(eventually([&] { return state_calls() > before; }));
}

TEST_F(WindowProcessTest, ThePageHookIsInEveryPageAndReportsItsUncaughtErrorsThroughTheAgent) {
  open({.executable = kWindowExecutable,
        .hidden_lifetime = 10min,
        .page_scripts = {page_hook_script("team-db", "Pendulite", "0.2.6")}});
  window_->show();
  ASSERT_TRUE(eventually([&] { return shows_state(); }));
  const auto report_calls = [&] {
    std::lock_guard<std::mutex> hold(mutex_);
    std::vector<Json> reports;
    for (const auto& [command, args] : calls_) {
      if (command == "report_page_error") reports.push_back(Json::parse(args));
    }
    return reports;
  };
  // The first page, then a new one: the old page's mark is gone once the new page is in.
  for (const char* load : {"window.__old = 1; null", "location.reload(); null"}) {
    SCOPED_TRACE(load);
    const std::size_t before = report_calls().size();
    ASSERT_TRUE(window_->run_script(load).has_value());
    ASSERT_TRUE(eventually([&] {
      return shows_state() && window_->run_script("window.__old === undefined").value_or("") ==
                                  (std::string_view(load).starts_with("location") ? "true" : "false");
    }));
    EXPECT_EQ(window_->run_script("window.__BUGSPLAT__.database").value_or(""), "\"team-db\"");
    ASSERT_TRUE(
        window_->run_script("setTimeout(() => { const e = new Error('boom'); e.extra = 'x'; throw e; }); null"));
    ASSERT_TRUE(eventually([&] { return report_calls().size() > before; }));
    // Each report call carries JSON arguments with the report under "report". Its properties
    // include both the message and the extra member set on the error.
    const Json report = report_calls().back()["report"];
    EXPECT_EQ(report["properties"]["message"], "boom");
    EXPECT_EQ(report["properties"]["extra"], "x");
    EXPECT_EQ(report["page"], "pendulite://localhost/app/");
  }
}

TEST_F(WindowProcessTest, AHiddenWindowEndsAndTheNextShowBringsAWorkingOneBack) {
  // Shared with the link's thread, which may outlive this test's locals.
  auto ended = std::make_shared<std::atomic<int>>(0);
  // With a 500 ms hidden lifetime, the hidden window's process ends soon after hide.
  open({.executable = kWindowExecutable, .hidden_lifetime = 500ms, .process_ended = [ended] { ++*ended; }});
  window_->show();
  ASSERT_TRUE(eventually([&] { return shows_state(); }));
  const int first = window_->window_pid();
  ASSERT_GT(first, 0);
  EXPECT_EQ(ended->load(), 0);

  window_->hide();
  // The agent drops the pid to zero, and the process itself is gone.
  ASSERT_TRUE(eventually([&] { return window_->window_pid() == 0 && process_gone(first); }));
  // The agent is told once the process has gone, so that it can hand back what the window cost it.
  EXPECT_TRUE(eventually([&] { return ended->load() == 1; }));
  // Events with no window are dropped, not kept for the next one.
  window_->emit("settings-changed", "null");

  // The show after the end must start a new process; its pid must differ from the first.
  window_->show();
  ASSERT_TRUE(eventually([&] { return window_->window_pid() != 0 && window_->is_visible(); }));
  EXPECT_NE(window_->window_pid(), first);
  EXPECT_TRUE(eventually([&] { return shows_state(); }));
}

TEST_F(WindowProcessTest, AKilledWindowLeavesTheAgentToStartAnother) {
  open({.executable = kWindowExecutable, .hidden_lifetime = 10min});
  window_->show();
  ASSERT_TRUE(eventually([&] { return shows_state(); }));
  const int first = window_->window_pid();
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  // The agent notices the kill on its own and clears the pid.
  ASSERT_TRUE(eventually([&] { return window_->window_pid() == 0; }));
  EXPECT_FALSE(window_->is_visible());
  // With no window, scripts cannot run.
  EXPECT_FALSE(window_->run_script("1").has_value());

  window_->show();
  ASSERT_TRUE(eventually([&] { return window_->window_pid() != 0 && shows_state(); }));

  // A show that comes as the window dies, before the agent has heard of its end, still brings one back.
  const int second = window_->window_pid();
  ASSERT_EQ(::kill(second, SIGKILL), 0);
  // Waiting only until the process is dead, even unreaped, puts the next show in the gap before
  // the agent has heard of the end.
  ASSERT_TRUE(eventually([&] { return is_zombie(second) || process_gone(second); }));
  window_->show();
  ASSERT_TRUE(
      eventually([&] { return window_->window_pid() != second && window_->window_pid() != 0 && shows_state(); }));
}

TEST_F(WindowProcessTest, AWindowThatSpeaksGarbageIsCutOffAndReplacedOnTheNextShow) {
  const auto impostor = sandbox_ / "impostor.sh";
  const auto starts = sandbox_ / "starts.txt";
  // Each start leaves its process id, then speaks garbage and lingers.
  std::ofstream(impostor) << "#!/bin/sh\necho $$ >> '" << starts.string()
                          << "'\nprintf '\\377\\377\\377\\377' >&3\nexec sleep 60\n";
  // Owner read, write and execute, so the script can be started as the window.
  std::filesystem::permissions(impostor, std::filesystem::perms::owner_all);
  const auto started = [&] {
    std::vector<int> pids;
    std::ifstream in(starts);
    // Reads one pid per start; it stops at the first thing that is not a number, or at the end of
    // the file.
    for (int pid = 0; in >> pid;) pids.push_back(pid);
    return pids;
  };
  open({.executable = impostor, .hidden_lifetime = 10min});
  window_->show();
  ASSERT_TRUE(eventually([&] { return !started().empty(); }));
  const int first = started().front();
  // Cut off, and ended once its grace period is over. A show the window never confirmed is tried once
  // more, so how many impostors one show starts depends on when the garbage arrives.
  ASSERT_TRUE(eventually([&] { return window_->window_pid() == 0 && process_gone(first); }));
  // The count is taken after the cut-off, so any extra start from the retry is already counted.
  const std::size_t before = started().size();
  window_->show();
  EXPECT_TRUE(eventually([&] { return started().size() > before; }));
}

// Handling a call copies and writes its arguments, once per level: a frame nested 100,000 deep
// overflowed the reader thread's stack and took the agent down. It is refused unread, the link is
// cut, and the next show brings a working window back.
// A call whose arguments nest 100,000 deep, framed by hand: writing such a value would itself
// overflow the stack.
std::string deep_call_frame() {
  // The prefix is 62 characters, then 100,000 '[' and 100,000 ']', then "}}", giving 200,064
  // bytes. The args value nests 100,000 arrays deep.
  const std::string body = R"({"type":"invoke","id":1,"command":"desktop_state","args":{"a":)" +
                           std::string(100'000, '[') + std::string(100'000, ']') + "}}";
  // The length goes in front in four bytes, most significant first. For 200,064, which is
  // 0x00030D80, the bytes are 0x00, 0x03, 0x0D, 0x80.
  const auto size = static_cast<std::uint32_t>(body.size());
  return std::string{static_cast<char>(size >> 24), static_cast<char>(size >> 16), static_cast<char>(size >> 8),
                     static_cast<char>(size)} +
         body;
}

TEST(WindowLink, AFrameNestedTooDeeplyIsRefusedWithAClearReason) {
  link::FrameReader reader;
  reader.feed(deep_call_frame());
  // The frame is whole, so next() returns the refusal rather than waiting for more bytes.
  const auto next = reader.next();
  ASSERT_FALSE(next.has_value());
  EXPECT_EQ(next.error(), "link frame is nested deeper than 128 levels");
}

TEST_F(WindowProcessTest, AWindowThatSendsADeeplyNestedCallIsCutOffAndTheAgentGoesOn) {
  const auto impostor = sandbox_ / "impostor.sh";
  const auto starts = sandbox_ / "starts.txt";
  const auto frame = sandbox_ / "frame.bin";
  // The frame is written to a file so the shell script can copy it to descriptor 3 with cat.
  std::ofstream(frame, std::ios::binary) << deep_call_frame();
  // Each start leaves its process id, sends the deep call and lingers.
  std::ofstream(impostor) << "#!/bin/sh\necho $$ >> '" << starts.string() << "'\ncat '" << frame.string()
                          << "' >&3\nexec sleep 60\n";
  std::filesystem::permissions(impostor, std::filesystem::perms::owner_all);
  const auto started = [&] {
    std::vector<int> pids;
    std::ifstream in(starts);
    for (int pid = 0; in >> pid;) pids.push_back(pid);
    return pids;
  };
  open({.executable = impostor, .hidden_lifetime = 10min});
  window_->show();
  ASSERT_TRUE(eventually([&] { return started().size() == 1; }));
  const int first = started().front();
  ASSERT_TRUE(eventually([&] { return window_->window_pid() == 0 && process_gone(first); }));
  // No desktop_state call was recorded, so the refused frame was never handed to the invoke
  // handler.
  EXPECT_EQ(state_calls(), 0U) << "the call never reached the agent";
  window_->show();
  // Exactly two starts: the cut-off impostor and the one brought by this show.
  EXPECT_TRUE(eventually([&] { return started().size() == 2; }));
}

TEST_F(WindowProcessTest, AWindowThatFloodsCallsAndNeverReadsIsEndedWithoutHoldingUpTheEventLoop) {
  // A window that greets, then sends calls without end and reads nothing.
  const auto flood = sandbox_ / "flood.bin";
  {
    std::ofstream out(flood, std::ios::binary);
    // A hello frame with the link's version, then 200 echo calls. The script below sends the file
    // again and again, for as long as the writes succeed.
    out << link::encode_frame(Json{{"type", "hello"}, {"version", link::kVersion}});
    for (int i = 0; i < 200; ++i) {
      out << link::encode_frame(Json{{"type", "invoke"}, {"id", i}, {"command", "echo"}, {"args", Json::object()}});
    }
  }
  const auto flooder = sandbox_ / "flooder.sh";
  const auto starts = sandbox_ / "starts.txt";
  std::ofstream(flooder) << "#!/bin/sh\necho $$ >> '" << starts.string() << "'\nwhile cat '" << flood.string()
                         << "' >&3; do :; done\nexec sleep 60\n";
  std::filesystem::permissions(flooder, std::filesystem::perms::owner_all);
  const auto started = [&] {
    std::vector<int> pids;
    std::ifstream in(starts);
    for (int pid = 0; in >> pid;) pids.push_back(pid);
    return pids;
  };

  ::testing::internal::CaptureStderr();
  // Each echo answer is over 4 KiB, so a few hundred unread answers pass the 1 MiB bound on
  // outgoing bytes set below.
  echo_size_ = 4096;
  open({.executable = flooder, .hidden_lifetime = 10min, .max_outgoing_bytes = 1024 * 1024});
  window_->show();
  ASSERT_TRUE(eventually([&] { return started().size() == 1; }));
  const int first = started().front();
  // The loop keeps answering while the window floods, and the window is cut off and ended.
  const auto loop_answers = [&] {
    // Posts a task and waits up to 60 s for it to run. A loop held up by the flood would not run
    // it in time.
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    loop_.post([done] { done->set_value(); });
    return future.wait_for(60s) == std::future_status::ready;
  };
  EXPECT_TRUE(loop_answers());
  ASSERT_TRUE(eventually([&] { return echoes() > 0; }));
  EXPECT_TRUE(loop_answers());
  // The flooder may be dead but not yet reaped; either state counts as ended here.
  ASSERT_TRUE(eventually([&] { return window_->window_pid() == 0 && (process_gone(first) || is_zombie(first)); }));
  EXPECT_TRUE(loop_answers());
  const std::string said = ::testing::internal::GetCapturedStderr();

  window_->show();
  EXPECT_TRUE(eventually([&] { return started().size() == 2; }));
  std::size_t lines = 0;
  // Counts each occurrence of the prefix in the captured stderr, so exactly one message is
  // allowed.
  for (std::size_t at = said.find("pendulite: "); at != std::string::npos; at = said.find("pendulite: ", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 1u) << said.substr(0, 2000);
  EXPECT_NE(said.find("pendulite: the window stopped reading"), std::string::npos) << said.substr(0, 2000);
}

// The window's side: what the agent might send it by fault.
int window_exit_status_after(const std::string& bytes) {
  int pair[2];
  // CLOEXEC keeps both ends out of the child. The dup2 below places a copy of the child's end on
  // kChildFd, and that copy does not inherit the flag.
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pair[1], link::kChildFd);
  const std::string exe = kWindowExecutable.string();
  // The descriptor number on the command line is 3, which matches the dup2 target.
  char* argv[] = {const_cast<char*>(exe.c_str()), const_cast<char*>("--link-fd"), const_cast<char*>("3"), nullptr};
  pid_t pid = 0;
  EXPECT_EQ(::posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pair[1]);
  // Its greeting first, then the fault.
  link::FrameReader reader;
  char buffer[4096];
  // Reads until next() yields a complete frame, the window's greeting. A read of zero or an error
  // also ends the wait, for a window that died first.
  while (true) {
    const ssize_t got = ::read(pair[0], buffer, sizeof buffer);
    if (got <= 0) break;
    reader.feed(std::string_view(buffer, static_cast<std::size_t>(got)));
    if (auto hello = reader.next(); hello && *hello) break;
  }
  (void)::send(pair[0], bytes.data(), bytes.size(), MSG_NOSIGNAL);
  ::shutdown(pair[0], SHUT_WR);
  // waitpid blocks until the window exits. The end of input sent by shutdown is what lets a window
  // that is waiting for more bytes see its input close.
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(pair[0]);
  // Gives the exit code, or 128 plus the signal number, as shells report it. A crash thus never
  // matches the 0 or 1 checked below.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(WindowProcessTest, TheWindowLeavesCleanlyOnMalformedOrTruncatedInput) {
  // A length prefix with all bits but the top one set ends the window with status 1.
  EXPECT_EQ(window_exit_status_after(std::string("\x7f\xff\xff\xff", 4)), 1);
  // A complete five-byte frame whose body is a JSON array, not an object, also ends it with status
  // 1.
  EXPECT_EQ(window_exit_status_after(std::string("\x00\x00\x00\x05", 4) + "[1,2]"), 1);
  // A frame cut off after nine bytes, followed by the end of input, ends the window with status 0.
  EXPECT_EQ(window_exit_status_after(link::encode_frame(Json{{"type", "op"}, {"op", "show"}}).substr(0, 9)), 0);
  // A well-formed frame with an unknown op ends it with status 0.
  EXPECT_EQ(window_exit_status_after(link::encode_frame(Json{{"type", "op"}, {"op", "launch-rockets"}, {"id", 1}})), 0);
}

}  // namespace
}  // namespace pendulite
