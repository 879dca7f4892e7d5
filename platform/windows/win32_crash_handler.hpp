#pragma once
// The agent's own crash reporter on Windows: an unhandled exception on any thread, std::terminate,
// abort() and an invalid argument to the C runtime leave a report in the crash folder, in the same
// format and under the same names as on Linux, which the next start sends.
//
// The report is written by a thread of the reporter's own, woken by the failing thread: that one
// may have no stack left (a stack overflow) or hold a lock the writing would need. Everything the
// writer reads is prepared at install in fixed buffers.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/crash_identity.hpp"

namespace pendulite {

class Win32CrashHandler {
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

  // The thread hooks of the agent's threads (the signature of ThreadHooks): the name shows in
  // debuggers and in the report, and each thread keeps enough stack in reserve for the exception
  // dispatch of its own stack overflow.
  static void* enter_thread(std::string_view name);
  static void leave_thread(void* state);
};

}  // namespace pendulite
