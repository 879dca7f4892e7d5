#pragma once
// The agent's own crash reporter on Linux: fatal signals and std::terminate leave a report in the
// crash folder, written with async-signal-safe calls only, which the next start sends.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/crash_identity.hpp"

namespace pendulite {

class LinuxCrashHandler {
public:
  // Installs the handlers; the error says why reporting is off (already started, no folder).
  [[nodiscard]] static std::expected<void, std::string> install(const std::filesystem::path& folder,
                                                                const CrashIdentity& identity);
  [[nodiscard]] static bool running();

  // What the next report says about itself; kept in fixed buffers the handler reads.
  static void set_description(std::string_view text);
  static void set_key(std::string_view text);
  static void set_attribute(std::string_view name, std::string_view value);
  // The marks as set, for the reports the agent sends itself (the page's); any thread.
  [[nodiscard]] static CrashMarkTexts marks();

  // A fatal internal error: one line on standard error, the message kept for the report, abort.
  [[noreturn]] static void fatal(std::string_view message);
};

}  // namespace pendulite
