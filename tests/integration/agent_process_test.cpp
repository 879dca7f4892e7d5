// The pendulite executable as a user starts it: its own data folder, SIGTERM as "Quit", and the
// one-line error on standard error when start-up cannot go on.
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/application_id.hpp"
#include "support/process.hpp"
#include "support/sandbox.hpp"

namespace pendulite {
namespace {

using namespace std::chrono_literals;

struct Agent {
  test::Process process;
  std::filesystem::path stderr_file;
};

// Agents of different tests may run at once on the test session's bus, where only one of them could
// be the user's agent; so only the test about that puts its agents on the bus.
Agent start_agent(const test::Sandbox& sandbox, const std::filesystem::path& data_home, bool on_session_bus = false,
                  const std::string& stderr_name = "stderr.txt", const std::vector<std::string>& more_environment = {},
                  const std::vector<std::string>& arguments = {}) {
  // Agents of tests running at once would grab the same global shortcuts on a shared X server.
  std::vector<std::string> added{"XDG_DATA_HOME=" + data_home.string()};
  if (!on_session_bus) added.emplace_back("DBUS_SESSION_BUS_ADDRESS=disabled:");
  added.insert(added.end(), more_environment.begin(), more_environment.end());
  auto environment =
      on_session_bus
          ? test::environment_with({"XDG_DATA_HOME", "DISPLAY", "XDG_RUNTIME_DIR"}, added)
          : test::environment_with({"XDG_DATA_HOME", "DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "XDG_RUNTIME_DIR"}, added);
  std::vector<std::string> argv{std::string(PENDULITE_BINARY_DIR) + "/desktop/pendulite"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  Agent agent{.process = {}, .stderr_file = sandbox / stderr_name};
  agent.process =
      test::Process({.argv = argv, .environment = std::move(environment), .stderr_file = agent.stderr_file});
  EXPECT_TRUE(agent.process.started());
  return agent;
}

using test::read_file;

TEST(AgentProcess, RunsWithItsOwnDataFolderUntilSigterm) {
  test::Sandbox sandbox;
  const auto folder = sandbox / "data" / std::string(kApplicationId);
  Agent agent = start_agent(sandbox, sandbox / "data");
  test::wait_until([&] { return std::filesystem::exists(folder / "activity.sqlite"); });
  ASSERT_TRUE(std::filesystem::exists(folder / "activity.sqlite")) << read_file(agent.stderr_file);
  // The shortcuts are one of the last steps of start-up: the agent got through it and runs on.
  test::wait_until(
      [&] { return read_file(agent.stderr_file).find("the global shortcuts are off") != std::string::npos; });
  ASSERT_TRUE(agent.process.running()) << "the agent stopped by itself: " << read_file(agent.stderr_file);
  // The exit joins the tick and capture threads and returns from main: under the sanitizers that also
  // runs the leak check, whose findings would change the status.
  agent.process.signal(SIGTERM);
  EXPECT_EQ(agent.process.wait_exit(), 0) << read_file(agent.stderr_file);
  // No change was made, so no settings file was written.
  EXPECT_FALSE(std::filesystem::exists(folder / "settings.json"));
}

TEST(AgentProcess, AStartupErrorIsOneLineOnStandardErrorAndAFailureStatus) {
  test::Sandbox sandbox;
  const auto folder = sandbox / "data" / std::string(kApplicationId);
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "settings.json") << "{\"hotkey\": \"a\", \"hotkey\": \"b\"}";
  Agent agent = start_agent(sandbox, sandbox / "data");
  EXPECT_EQ(agent.process.wait_exit(), 1);
  EXPECT_EQ(read_file(agent.stderr_file), "error while running Pendulite: settings file is not JSON\n");
  EXPECT_EQ(read_file(folder / "settings.json"), "{\"hotkey\": \"a\", \"hotkey\": \"b\"}");
}

TEST(AgentProcess, ASecondStartEndsAndLeavesTheRunningAgentAlone) {
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr)
    GTEST_SKIP() << "needs a session bus (scripts/with-test-session.sh)";
  test::Sandbox sandbox;
  const auto folder = sandbox / "data" / std::string(kApplicationId);
  Agent first = start_agent(sandbox, sandbox / "data", true, "first.txt");
  test::wait_until([&] { return std::filesystem::exists(folder / "activity.sqlite"); });
  ASSERT_TRUE(std::filesystem::exists(folder / "activity.sqlite")) << read_file(first.stderr_file);

  Agent second = start_agent(sandbox, sandbox / "data", true, "second.txt");
  EXPECT_EQ(second.process.wait_exit(), 0);
  EXPECT_EQ(read_file(second.stderr_file), "");
  EXPECT_TRUE(first.process.running()) << "the first agent keeps running";
  first.process.signal(SIGTERM);
  EXPECT_EQ(first.process.wait_exit(), 0) << read_file(first.stderr_file);
}

TEST(AgentProcess, WithoutASessionBusASecondAgentStopsWhateverItsRuntimeFolder) {
  test::Sandbox sandbox;
  const auto folder = sandbox / "data" / std::string(kApplicationId);
  std::filesystem::create_directories(sandbox / "run-1");
  std::filesystem::create_directories(sandbox / "run-2");
  Agent first =
      start_agent(sandbox, sandbox / "data", false, "first.txt", {"XDG_RUNTIME_DIR=" + (sandbox / "run-1").string()});
  // The shortcuts come after the instance claim: once they are said to be off, the first holds it.
  ASSERT_TRUE(test::wait_until([&] {
    return read_file(first.stderr_file).find("the global shortcuts are off") != std::string::npos;
  })) << read_file(first.stderr_file);

  for (const auto& runtime : {sandbox / "run-2", sandbox / "run-1"}) {
    SCOPED_TRACE(runtime.string());
    Agent second = start_agent(sandbox, sandbox / "data", false, "second.txt", {"XDG_RUNTIME_DIR=" + runtime.string()});
    EXPECT_EQ(second.process.wait_exit(), 0);
    EXPECT_EQ(read_file(second.stderr_file), "pendulite: another Pendulite agent is already running for this user\n");
  }
  EXPECT_TRUE(first.process.running()) << "the first agent keeps running";
  first.process.signal(SIGTERM);
  EXPECT_EQ(first.process.wait_exit(), 0) << read_file(first.stderr_file);
  EXPECT_TRUE(std::filesystem::exists(folder / "activity.sqlite"));
}

}  // namespace
}  // namespace pendulite
