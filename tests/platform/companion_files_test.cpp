// The agent finds the files that come with it from its own executable, in each layout it is
// installed in: the build folder and the per-user install (beside it) and a system prefix (libexec).
#include "linux/companion_files.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "support/sandbox.hpp"

namespace pendulite {
namespace {

void touch(const std::filesystem::path& path) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << "x";
}

TEST(CompanionFiles, FoundBesideOrUnderThePrefixWhateverTheLayout) {
  struct Case {
    const char* name;
    std::vector<std::string> present;  // relative to the sandbox
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"per-user install: beside the agent", {"lib/pendulite/pendulite-window"}, "lib/pendulite/pendulite-window"},
      {"system install: under libexec", {"libexec/pendulite/pendulite-window"}, "libexec/pendulite/pendulite-window"},
      {"beside wins over the prefix",
       {"bin/pendulite-window", "libexec/pendulite/pendulite-window"},
       "bin/pendulite-window"},
      {"a folder of that name is no executable", {"bin/pendulite-window/x"}, "bin/pendulite-window"},
      {"missing everywhere: where it was first expected", {}, "bin/pendulite-window"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::Sandbox sandbox;
    for (const auto& file : c.present) touch(sandbox.path() / file);
    const bool per_user = c.expected.starts_with("lib/");
    const auto agent = sandbox.path() / (per_user ? "lib/pendulite/pendulite" : "bin/pendulite");
    const auto found = companion_file(agent, {"pendulite-window", "../libexec/pendulite/pendulite-window"});
    EXPECT_EQ(found, sandbox.path() / c.expected);
  }
}

TEST(CompanionFiles, OwnExecutableIsThisTest) { EXPECT_EQ(own_executable().filename(), "companion_files_test"); }

}  // namespace
}  // namespace pendulite
