// The pendulite executable as a user starts it: its own data folder, SIGTERM as "Quit", and the
// one-line error on standard error when start-up cannot go on.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/sandbox.hpp"

extern char** environ;

namespace pendulite {
namespace {

struct Agent {
  pid_t pid = -1;
  std::filesystem::path stderr_file;
};

// Agents of different tests may run at once on the test session's bus, where only one of them could
// be the user's agent; so only the test about that puts its agents on the bus.
Agent start_agent(const test::Sandbox& sandbox, const std::filesystem::path& data_home, bool on_session_bus = false,
                  const std::string& stderr_name = "stderr.txt") {
  Agent agent;
  agent.stderr_file = sandbox / stderr_name;
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string_view(*e).starts_with("XDG_DATA_HOME=")) continue;
    if (std::string_view(*e).starts_with("XDG_RUNTIME_DIR=")) continue;
    if (!on_session_bus && std::string_view(*e).starts_with("DBUS_SESSION_BUS_ADDRESS=")) continue;
    // Agents of tests running at once would grab the same global shortcuts on a shared X server.
    if (std::string_view(*e).starts_with("DISPLAY=")) continue;
    env_text.emplace_back(*e);
  }
  env_text.push_back("XDG_DATA_HOME=" + data_home.string());
  // The single-instance lock lives here; agents of other tests must not see it.
  std::filesystem::create_directories(data_home);
  env_text.push_back("XDG_RUNTIME_DIR=" + data_home.string());
  if (!on_session_bus) env_text.push_back("DBUS_SESSION_BUS_ADDRESS=disabled:");
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, agent.stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const std::string binary = std::string(PENDULITE_BINARY_DIR) + "/desktop/pendulite";
  char* argv[] = {const_cast<char*>(binary.c_str()), nullptr};
  EXPECT_EQ(posix_spawn(&agent.pid, binary.c_str(), &actions, nullptr, argv, env.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  return agent;
}

// The exit status, or -1 when the process is still running after the wait.
int wait_exit(pid_t pid, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

using test::read_file;

TEST(AgentProcess, RunsWithItsOwnDataFolderUntilSigterm) {
  test::Sandbox sandbox;
  const auto folder = sandbox / "data" / "com.brightmaplelabs.pendulite";
  Agent agent = start_agent(sandbox, sandbox / "data");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!std::filesystem::exists(folder / "activity.sqlite") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(std::filesystem::exists(folder / "activity.sqlite")) << read_file(agent.stderr_file);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  int status = 0;
  ASSERT_EQ(waitpid(agent.pid, &status, WNOHANG), 0) << "the agent stopped by itself: " << read_file(agent.stderr_file);
  kill(agent.pid, SIGTERM);
  EXPECT_EQ(wait_exit(agent.pid, std::chrono::seconds(30)), 0) << read_file(agent.stderr_file);
  // No change was made, so no settings file was written.
  EXPECT_FALSE(std::filesystem::exists(folder / "settings.json"));
}

TEST(AgentProcess, AStartupErrorIsOneLineOnStandardErrorAndAFailureStatus) {
  test::Sandbox sandbox;
  const auto folder = sandbox / "data" / "com.brightmaplelabs.pendulite";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "settings.json") << "{\"hotkey\": \"a\", \"hotkey\": \"b\"}";
  Agent agent = start_agent(sandbox, sandbox / "data");
  EXPECT_EQ(wait_exit(agent.pid, std::chrono::seconds(30)), 1);
  EXPECT_EQ(read_file(agent.stderr_file), "error while running Pendulite: settings file is not JSON\n");
  EXPECT_EQ(read_file(folder / "settings.json"), "{\"hotkey\": \"a\", \"hotkey\": \"b\"}");
}

TEST(AgentProcess, ASecondStartEndsAndLeavesTheRunningAgentAlone) {
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr)
    GTEST_SKIP() << "needs a session bus (scripts/with-test-session.sh)";
  test::Sandbox sandbox;
  const auto folder = sandbox / "data" / "com.brightmaplelabs.pendulite";
  Agent first = start_agent(sandbox, sandbox / "data", true, "first.txt");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!std::filesystem::exists(folder / "activity.sqlite") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(std::filesystem::exists(folder / "activity.sqlite")) << read_file(first.stderr_file);

  Agent second = start_agent(sandbox, sandbox / "data", true, "second.txt");
  EXPECT_EQ(wait_exit(second.pid, std::chrono::seconds(30)), 0);
  EXPECT_EQ(read_file(second.stderr_file), "");
  int status = 0;
  EXPECT_EQ(waitpid(first.pid, &status, WNOHANG), 0) << "the first agent keeps running";
  kill(first.pid, SIGTERM);
  EXPECT_EQ(wait_exit(first.pid, std::chrono::seconds(30)), 0) << read_file(first.stderr_file);
}

}  // namespace
}  // namespace pendulite
