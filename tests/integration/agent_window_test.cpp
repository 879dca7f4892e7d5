// The agent and its window as a user meets them, real processes under the test X server: a signed-out
// agent shows its window, whose page reads the state through the bridge (driven and read through
// WebDriver); closing hides it while the agent carries on; the hidden window's process ends; a second
// start brings a window back; a killed window does not take the agent with it; SIGTERM ends cleanly.
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "standin/standin.hpp"
#include "support/private_bus.hpp"
#include "support/private_display.hpp"
#include "support/process.hpp"
#include "support/sandbox.hpp"

// Last: Xlib defines macros (Success, None, Status) that other headers use as names.
#include "support/x_windows.hpp"

namespace pendulite {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

const std::string kAgent = std::string(PENDULITE_BINARY_DIR) + "/desktop/pendulite";

bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit = 120s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return condition();
}

bool alive(pid_t pid) { return pid > 0 && ::kill(pid, 0) == 0; }

pid_t window_of(pid_t agent) {
  const auto windows = test::children_named(agent, "pendulite-window");
  return windows.size() == 1 ? windows.front() : 0;
}

int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  (void)::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

// The top-level X window of a process, and whether it is on screen.
struct XWindows {
  explicit XWindows(const std::string& name) : display(XOpenDisplay(name.c_str())) {
    // A window can go between listing it and reading it; Xlib's default would end the test for that.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  XWindows(const XWindows&) = delete;
  XWindows& operator=(const XWindows&) = delete;
  Display* display;
  ~XWindows() {
    if (display != nullptr) XCloseDisplay(display);
  }
  // The main window among them: the one of the main window's width.
  std::optional<Window> of(pid_t pid) {
    for (const Window window : test::top_level_windows_of(display, static_cast<unsigned long>(pid))) {
      XWindowAttributes attributes;
      if (XGetWindowAttributes(display, window, &attributes) && attributes.width == 1100) return window;
    }
    return std::nullopt;
  }
  bool viewable(pid_t pid) {
    const auto window = of(pid);
    XWindowAttributes attributes;
    return window && XGetWindowAttributes(display, *window, &attributes) && attributes.map_state == IsViewable;
  }
  // What the close button does: the window manager's delete request.
  void close(pid_t pid) {
    const auto window = of(pid);
    ASSERT_TRUE(window.has_value());
    test::request_close(display, *window);
  }
};

pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env_text,
            const std::filesystem::path& output) {
  std::vector<char*> argv, env;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : env_text) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  pid_t pid = 0;
  EXPECT_EQ(posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), env.data()), 0) << args[0];
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int wait_exit(pid_t pid) {
  // No process was started: kill(-1) would signal every process this user may signal.
  if (pid <= 0) return -1;
  int status = 0;
  const bool ended = eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; });
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class AgentWindowTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Each test's agents grab the global shortcuts on an X server of its own.
    ASSERT_FALSE(display_.name().empty()) << "Xvfb did not start";
    std::filesystem::create_directories(sandbox_ / "data");
    // A bus of this test's own, so that the single instance is about these agents only.
    ASSERT_TRUE(bus_.started()) << "dbus-daemon did not start";
  }
  void TearDown() override {
    if (driver_ > 0) {
      ::kill(driver_, SIGTERM);
      ::waitpid(driver_, nullptr, 0);
    }
  }

  std::vector<std::string> env(bool with_bus) {
    return test::environment_with(
        {"XDG_DATA_HOME", "XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "DBUS_SESSION_BUS_ADDRESS", "DISPLAY"},
        {"DISPLAY=" + display_.name(), "XDG_DATA_HOME=" + (sandbox_ / "data").string(),
         "XDG_CACHE_HOME=" + (sandbox_ / "cache").string(), "XDG_RUNTIME_DIR=" + sandbox_.path().string(),
         "DBUS_SESSION_BUS_ADDRESS=" + (with_bus ? bus_.address() : std::string("disabled:")),
         "PENDULITE_TEST_WINDOW_HIDDEN_MS=1500"});
  }

  test::Sandbox sandbox_;
  test::PrivateDisplay display_;
  test::PrivateBus bus_;
  pid_t driver_ = 0;
};

TEST_F(AgentWindowTest, SignedOutTheWindowShowsTheStateAndComesAndGoesWhileTheAgentRuns) {
  // WebDriver starts the agent; automation is allowed only through the test switch.
  const int port = free_port();
  auto driver_env = env(true);
  driver_env.push_back("PENDULITE_WINDOW_AUTOMATION=1");
  driver_ = spawn({"WebKitWebDriver", "--port=" + std::to_string(port)}, driver_env, sandbox_ / "driver.txt");
  httplib::Client webdriver("127.0.0.1", port);
  webdriver.set_read_timeout(300, 0);
  ASSERT_TRUE(eventually([&] { return static_cast<bool>(webdriver.Get("/status")); }));
  const json capabilities{
      {"capabilities",
       {{"alwaysMatch", {{"webkitgtk:browserOptions", {{"binary", kAgent}, {"args", json::array()}}}}}}}};
  const auto created = webdriver.Post("/session", capabilities.dump(), "application/json");
  ASSERT_TRUE(created) << test::read_file(sandbox_ / "driver.txt");
  ASSERT_EQ(created->status, 200) << created->body;
  const std::string session = "/session/" + json::parse(created->body)["value"]["sessionId"].get<std::string>();
  const auto script = [&](const std::string& body) {
    const auto answer = webdriver.Post(session + "/execute/sync",
                                       json{{"script", body}, {"args", json::array()}}.dump(), "application/json");
    return answer && answer->status == 200 ? json::parse(answer->body)["value"] : json();
  };

  const auto url = webdriver.Get(session + "/url");
  ASSERT_TRUE(url);
  EXPECT_EQ(json::parse(url->body)["value"], "pendulite://localhost/app/");
  // The page asked the agent for desktop_state through the bridge and shows what it got.
  ASSERT_TRUE(eventually([&] { return script("return document.getElementById('status').dataset.ready") == "true"; }));
  EXPECT_EQ(script("return document.querySelector('[data-key=signedIn]').textContent"), "false");
  EXPECT_EQ(script("return document.querySelector('[data-key=captureSupported]').textContent"), "true");
  EXPECT_EQ(script("return document.querySelector('[data-key=permissions]').textContent"),
            R"({"accessibility":"granted"})");
  EXPECT_EQ(script("return document.getElementById('status').textContent"), "Not signed in.");

  const auto agents = test::children_named(driver_, "pendulite");
  ASSERT_EQ(agents.size(), 1u);
  const pid_t agent = agents.front();
  const pid_t first_window = window_of(agent);
  ASSERT_NE(first_window, 0);
  XWindows x(display_.name());
  ASSERT_NE(x.display, nullptr);
  ASSERT_TRUE(eventually([&] { return x.viewable(first_window); }));

  // Closing hides; once hidden long enough the window's process ends; the agent runs on.
  x.close(first_window);
  ASSERT_TRUE(eventually([&] { return !alive(first_window) || !x.viewable(first_window); }));
  ASSERT_TRUE(eventually([&] { return window_of(agent) == 0; }));
  EXPECT_TRUE(alive(agent));

  // A second start, on the same bus: it ends, and the running agent shows a new window.
  const pid_t second = spawn({kAgent}, env(true), sandbox_ / "second.txt");
  EXPECT_EQ(wait_exit(second), 0) << test::read_file(sandbox_ / "second.txt");
  ASSERT_TRUE(eventually([&] { return window_of(agent) != 0; }));
  const pid_t second_window = window_of(agent);
  EXPECT_TRUE(eventually([&] { return x.viewable(second_window); }));
  EXPECT_EQ(test::children_named(driver_, "pendulite").size(), 1u);

  // A killed window does not take the agent with it, and the next start brings one back.
  ASSERT_EQ(::kill(second_window, SIGKILL), 0);
  ASSERT_TRUE(eventually([&] { return window_of(agent) == 0; }));
  EXPECT_TRUE(alive(agent));
  // An argument it does not know (a launcher's file, a mistyped option) is said to be ignored; the
  // start still brings the running agent's window back.
  const pid_t third = spawn({kAgent, "--bogus"}, env(true), sandbox_ / "third.txt");
  EXPECT_EQ(wait_exit(third), 0);
  EXPECT_EQ(test::read_file(sandbox_ / "third.txt"), "pendulite: ignoring unknown option '--bogus'\n");
  EXPECT_TRUE(eventually([&] { return window_of(agent) != 0 && x.viewable(window_of(agent)); }))
      << test::children_named(agent, "pendulite-window").size()
      << " windows; agent: " << test::read_file(sandbox_ / "driver.txt");
  ::kill(agent, SIGTERM);
  EXPECT_TRUE(eventually([&] { return !alive(agent) || test::children_named(driver_, "pendulite").empty(); }));
}

// The page in the real window (origin pendulite://localhost) calls the stand-in as the web client
// does: a POST with a bearer token, a JSON body and the device name, which the engine sends only
// after a pre-flight the service must answer.
TEST_F(AgentWindowTest, TheWindowsPageCallsTheServiceAcrossOrigins) {
  standin::Server service;
  ASSERT_TRUE(service.start().has_value());
  const std::string token = service.issue_tokens().access_token;

  const int port = free_port();
  auto driver_env = env(true);
  driver_env.push_back("PENDULITE_WINDOW_AUTOMATION=1");
  driver_ = spawn({"WebKitWebDriver", "--port=" + std::to_string(port)}, driver_env, sandbox_ / "driver.txt");
  httplib::Client webdriver("127.0.0.1", port);
  webdriver.set_read_timeout(300, 0);
  ASSERT_TRUE(eventually([&] { return static_cast<bool>(webdriver.Get("/status")); }));
  const json capabilities{
      {"capabilities",
       {{"alwaysMatch", {{"webkitgtk:browserOptions", {{"binary", kAgent}, {"args", json::array()}}}}}}}};
  const auto created = webdriver.Post("/session", capabilities.dump(), "application/json");
  ASSERT_TRUE(created) << test::read_file(sandbox_ / "driver.txt");
  ASSERT_EQ(created->status, 200) << created->body;
  const std::string session = "/session/" + json::parse(created->body)["value"]["sessionId"].get<std::string>();
  const auto call = [&](const std::string& method, const std::string& path) {
    const std::string script = R"(const [url, method, token, done] = arguments;
      const init = {method, headers: {accept: 'application/json', authorization: 'Bearer ' + token,
                                      'x-device-name': 'Test Machine'}};
      if (method === 'POST') { init.headers['content-type'] = 'application/json'; init.body = '{}'; }
      fetch(url, init).then((r) => r.text().then((b) => done(r.status + ' ' + b)), (e) => done('failed: ' + e));)";
    const auto answer = webdriver.Post(session + "/execute/async",
                                       json{{"script", script}, {"args", {service.url() + path, method, token}}}.dump(),
                                       "application/json");
    return answer && answer->status == 200 ? json::parse(answer->body)["value"].get<std::string>()
                                           : std::string("no answer");
  };

  const std::string started = call("POST", "/api/timer/start");
  EXPECT_TRUE(started.starts_with("200 ")) << started;
  EXPECT_TRUE(service.running_timer().has_value());
  const std::string timer = call("GET", "/api/timer");
  EXPECT_TRUE(timer.starts_with("200 ")) << timer;
  EXPECT_NE(timer.find("\"startedAt\""), std::string::npos) << timer;
  const std::string stopped = call("POST", "/api/timer/stop");
  EXPECT_TRUE(stopped.starts_with("200 ")) << stopped;
  EXPECT_FALSE(service.running_timer().has_value());

  bool preflight_seen = false;
  for (const auto& request : service.requests()) {
    if (request.method != "OPTIONS") continue;
    preflight_seen = true;
    EXPECT_EQ(request.status, 204) << request.path;
    const auto origin = request.headers.find("origin");
    EXPECT_TRUE(origin != request.headers.end() && origin->second == "pendulite://localhost") << request.path;
  }
  EXPECT_TRUE(preflight_seen);
}

TEST_F(AgentWindowTest, WithoutABusASecondAgentEndsAndSigtermEndsTheFirstWithStatusZero) {
  const pid_t agent = spawn({kAgent}, env(false), sandbox_ / "agent.txt");
  ASSERT_TRUE(eventually([&] { return window_of(agent) != 0; })) << test::read_file(sandbox_ / "agent.txt");
  const pid_t window = window_of(agent);

  const pid_t second = spawn({kAgent}, env(false), sandbox_ / "second.txt");
  EXPECT_EQ(wait_exit(second), 0);
  EXPECT_NE(test::read_file(sandbox_ / "second.txt").find("pendulite: another Pendulite agent is already running"),
            std::string::npos)
      << test::read_file(sandbox_ / "second.txt");
  EXPECT_TRUE(alive(agent));

  ::kill(agent, SIGTERM);
  EXPECT_EQ(wait_exit(agent), 0) << test::read_file(sandbox_ / "agent.txt");
  // The window does not outlive its agent.
  EXPECT_TRUE(eventually([&] { return !alive(window) || ::waitpid(window, nullptr, WNOHANG) != 0; }));
}

// Killed outright, the agent cannot end its window: the window hears its link close and ends on its own
// rather than stay on screen under init.
TEST_F(AgentWindowTest, TheWindowDoesNotOutliveAnAgentKilledOutright) {
  const pid_t agent = spawn({kAgent}, env(false), sandbox_ / "agent.txt");
  ASSERT_TRUE(eventually([&] { return window_of(agent) != 0; })) << test::read_file(sandbox_ / "agent.txt");
  const pid_t window = window_of(agent);

  ASSERT_EQ(::kill(agent, SIGKILL), 0);
  EXPECT_EQ(wait_exit(agent), 128 + SIGKILL);
  EXPECT_TRUE(eventually([&] { return test::has_ended(window); }));
  if (!test::has_ended(window)) ::kill(window, SIGKILL);
}

}  // namespace
}  // namespace pendulite
