#pragma once
// The crash test's and the page reports' reach into the system's crash handler, the same on every
// system: `Handler` is the handler class of the executable (LinuxCrashHandler, Win32CrashHandler),
// whose static members mark reports, say whether reporting runs and end the process on a fatal error.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "build_config.hpp"
#include "crash/crash_report.hpp"
#include "crash/crash_settings.hpp"
#include "crash/crash_test.hpp"
#include "crash/crash_wiring.hpp"
#include "platform/clock.hpp"
#include "platform/system_info.hpp"
#include "startup.hpp"
#include "store/timestamp.hpp"

namespace pendulite {

// The crash test's services but the window's, which with_main_window fills in.
template <class Handler>
[[nodiscard]] CrashTestServices crash_test_services(const SystemInfo& system, const Clock& clock) {
  return CrashTestServices{
      .reporter_running = [] { return Handler::running(); },
      .mark_report =
          [](const std::string& description, const std::string& key, const std::string& kind) {
            Handler::set_description(description);
            Handler::set_key(key);
            Handler::set_attribute("pendulite.crash_test", kind);
          },
      .log_folder = [&system] { return system.log_folder(); },
      .now_timestamp = [&clock] { return now_timestamp(clock); },
      .standard_error = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); },
      .has_main_window = nullptr,
      .window_visible = nullptr,
      .page_url = nullptr,
      .run_script = nullptr,
      .fatal_error = [](const std::string& message) { Handler::fatal(message); },
      .invalid_write =
          [] {
            // An address no mapping ever holds, written through a volatile pointer so the write happens.
            volatile std::uintptr_t address = 8;
            *reinterpret_cast<volatile int*>(address) = 1;  // NOLINT(performance-no-int-to-ptr): a deliberate crash
          },
  };
}

// The page's reports carry what the crash test marked on the reporter, as the agent's own do.
template <class Handler>
[[nodiscard]] CrashMarks page_report_marks() {
  const auto texts = Handler::marks();
  CrashMarks marks{.description = texts.description, .key = texts.key, .attributes = {}};
  if (!texts.attribute_name.empty()) marks.attributes.emplace_back(texts.attribute_name, texts.attribute_value);
  return marks;
}

// The crash test's submenu and the page hook's report command of a running agent, its system, clock
// and window the platform's. `database` is the one the started reporter sends to; without one,
// reporting is off and the page's reports have no command to go through.
template <class Handler>
void wire_crash_reporting(Platform& platform, const std::optional<std::string>& database) {
  wire_crash_test(platform,
                  std::make_shared<const CrashTestServices>(
                      with_main_window(crash_test_services<Handler>(platform.system, platform.clock), platform.window)),
                  crash_test_enabled(std::getenv(kCrashTestVariable)));
  if (!database) return;
  platform.hooks.add_commands = [&platform, database = *database](CommandTable& table) {
    add_page_error_command(
        table, platform.make_http_client,
        PageErrorReporting{database, "Pendulite", build::kVersion, build::kCrashReportUrl, page_report_marks<Handler>});
  };
}

}  // namespace pendulite
