#include <gtest/gtest.h>

#include "command_line.hpp"

namespace pendulite {
namespace {

TEST(CommandLine, HelpVersionAndUsageErrors) {
  struct Case {
    std::vector<std::string_view> arguments;
    CommandLine::Action action;
    int exit_code;
    const char* text_start;
  };
  const Case cases[] = {
      {{"pendulite"}, CommandLine::Action::Run, 0, ""},
      {{"pendulite", "--version"}, CommandLine::Action::Version, 0, "pendulite 1.2.3\n"},
      {{"pendulite", "-V"}, CommandLine::Action::Version, 0, "pendulite 1.2.3\n"},
      {{"pendulite", "--help"}, CommandLine::Action::Help, 0, "Usage: pendulite [OPTION]\n"},
      {{"pendulite", "-h", "--bogus"}, CommandLine::Action::Help, 0, "Usage: pendulite [OPTION]\n"},
      {{"pendulite", "--bogus"}, CommandLine::Action::UsageError, 2, "pendulite: unknown option '--bogus'\nUsage:"},
      {{"pendulite", "file"}, CommandLine::Action::UsageError, 2, "pendulite: unexpected argument 'file'\n"},
      {{"pendulite", "--"}, CommandLine::Action::UsageError, 2, "pendulite: unknown option '--'\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.size() > 1 ? c.arguments[1] : "(none)");
    const auto parsed = parse_command_line(c.arguments, "1.2.3");
    EXPECT_EQ(parsed.action, c.action);
    EXPECT_EQ(parsed.exit_code, c.exit_code);
    EXPECT_TRUE(parsed.text.starts_with(c.text_start)) << parsed.text;
  }
}

}  // namespace
}  // namespace pendulite
