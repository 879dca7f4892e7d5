// The demo session that scripts/start-agent.sh runs where there is no desktop: the real agent under its
// own X server, signed in through its window against the stand-in, sends a batch that the service
// prints; the vault window's title never leaves the machine, and the session leaves nothing behind.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>

#include "support/process.hpp"
#include "support/sandbox.hpp"

namespace pendulite {
namespace {

using namespace std::chrono_literals;

TEST(DemoSession, TheSignedInAgentSendsABatchThatTheServicePrintsAndEverythingEndsWithIt) {
  test::Sandbox sandbox;
  const auto scratch = sandbox / "tmp";
  std::filesystem::create_directory(scratch);
  test::Process demo(test::SpawnOptions{
      .argv = {"bash", PENDULITE_SOURCE_DIR "/scripts/demo-session.sh", "--batches", "1", "--agent",
               PENDULITE_BINARY_DIR "/desktop/pendulite", "--standin",
               PENDULITE_BINARY_DIR "/tools/standin/pendulite-standin"},
      .environment = test::environment_with({"TMPDIR"}, {"TMPDIR=" + scratch.string()}),
      .stdout_file = sandbox / "out.txt",
      .stderr_file = sandbox / "err.txt",
  });
  // The first upload comes 30 ticks after the agent starts; the rest is start-up on a loaded machine.
  // A session that overstays is asked to stop, so that it takes down what it started.
  if (!test::wait_until([&] { return !demo.running(); }, 280s)) demo.signal(SIGTERM);
  const auto status = demo.wait_exit(60s);
  const std::string out = test::read_file(sandbox / "out.txt");
  const std::string err = test::read_file(sandbox / "err.txt");
  ASSERT_EQ(status, 0) << out << err;

  EXPECT_NE(out.find("demo: signed in"), std::string::npos) << out;
  EXPECT_NE(out.find("pendulite-standin: batch of "), std::string::npos) << out;
  std::istringstream lines(out);
  int spans = 0;
  for (std::string line; std::getline(lines, line);) {
    // A span line: two spaces, the start and end, the application and the title.
    if (!line.starts_with("  ")) continue;
    ++spans;
    EXPECT_EQ(line.find("Passwords"), std::string::npos) << line;
    EXPECT_EQ(line.find("s3cr3t"), std::string::npos) << line;
  }
  EXPECT_GT(spans, 0) << out;
  // Its temporary folder is gone with it.
  EXPECT_TRUE(std::filesystem::is_empty(scratch));
}

}  // namespace
}  // namespace pendulite
