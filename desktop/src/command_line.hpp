#pragma once
// The agent's command line: it takes no settings there, only the usual --help and --version,
// answered before anything else happens (no single-instance claim, no file touched). Anything else
// (a launcher's file or URL, a mistyped option) is said to be ignored and the agent starts as usual,
// or brings the running one forward.
#include <string>
#include <string_view>
#include <vector>

namespace pendulite {

struct CommandLine {
  enum class Action { Run, Help, Version };
  Action action = Action::Run;
  // What to print: to standard output for help and version; for a run, the lines about ignored
  // arguments, to standard error.
  std::string text;
  int exit_code = 0;
};

[[nodiscard]] CommandLine parse_command_line(const std::vector<std::string_view>& arguments, std::string_view version);

[[nodiscard]] std::string help_text(std::string_view version);

}  // namespace pendulite
