#include "command_line.hpp"

namespace pendulite {

std::string help_text(std::string_view) {
  return "Usage: pendulite [OPTION]\n"
         "Record which application and window are in front, for the Pendulite time-tracking service.\n"
         "\n"
         "Pendulite runs in the background of your desktop session: it keeps what it captures in a\n"
         "local database, uploads it to your Pendulite server once you sign in, and shows its window\n"
         "and tray icon. Starting it again while it runs brings its window to the front.\n"
         "\n"
         "Options:\n"
         "  -h, --help     show this help and exit\n"
         "  -V, --version  show the version and exit\n"
         "Any other argument is ignored (with a line on standard error).\n"
         "\n"
         "Environment:\n"
         "  BUGSPLAT_DATABASE     crash-report database (blank: crash reporting off)\n"
         "  PENDULITE_CRASH_TEST  when set, the tray offers a Crash Test submenu\n"
         "\n"
         "Files:\n"
         "  $XDG_DATA_HOME/com.brightmaplelabs.pendulite/    settings.json, tokens, activity.sqlite\n"
         "  $XDG_STATE_HOME/com.brightmaplelabs.pendulite/   logs and crash reports\n";
}

CommandLine parse_command_line(const std::vector<std::string_view>& arguments, std::string_view version) {
  std::string ignored;
  // The first is the program's own name.
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    if (argument == "-h" || argument == "--help") {
      return {CommandLine::Action::Help, help_text(version), 0};
    }
    if (argument == "-V" || argument == "--version") {
      return {CommandLine::Action::Version, "pendulite " + std::string(version) + "\n", 0};
    }
    ignored += argument.starts_with("-") ? "pendulite: ignoring unknown option '" + std::string(argument) + "'\n"
                                         : "pendulite: ignoring argument '" + std::string(argument) + "'\n";
  }
  return {CommandLine::Action::Run, ignored, 0};
}

}  // namespace pendulite
