#include <gtest/gtest.h>

#include "command_line.hpp"

namespace pendulite {
namespace {

TEST(CommandLine, HelpAndVersionAnswerAndOtherArgumentsAreIgnoredOutLoud) {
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
      {{"pendulite", "--bogus", "-V"}, CommandLine::Action::Version, 0, "pendulite 1.2.3\n"},
      {{"pendulite", "--bogus"}, CommandLine::Action::Run, 0, "pendulite: ignoring unknown option '--bogus'\n"},
      {{"pendulite", "file", "--"},
       CommandLine::Action::Run,
       0,
       "pendulite: ignoring argument 'file'\npendulite: ignoring unknown option '--'\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.size() > 1 ? c.arguments[1] : "(none)");
    const auto parsed = parse_command_line(c.arguments, "1.2.3");
    EXPECT_EQ(parsed.action, c.action);
    EXPECT_EQ(parsed.exit_code, c.exit_code);
    if (c.action == CommandLine::Action::Run) {
      EXPECT_EQ(parsed.text, c.text_start);
    } else {
      EXPECT_TRUE(parsed.text.starts_with(c.text_start)) << parsed.text;
    }
  }
}

}  // namespace
}  // namespace pendulite
