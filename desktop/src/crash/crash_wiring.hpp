#pragma once
// The crash test and the page hook's report command as the running agent has them: the tray's
// submenu and clicks, the page's outcome events, and the command the hook calls.
#include <memory>
#include <string>

#include "commands/command_table.hpp"
#include "crash/crash_report.hpp"
#include "crash/crash_test.hpp"
#include "startup.hpp"

namespace pendulite {

// What the running reporter sends page reports as, and where to.
struct PageErrorReporting {
  std::string database;
  std::string application;
  std::string version;
  std::string report_url;
  // The reporter's marks at the time of each report; none when unset.
  std::function<CrashMarks()> marks;
};

// The crash test's services with the window "main" filled in; the reporter's, the log's and the
// process's own parts are the caller's.
[[nodiscard]] CrashTestServices with_main_window(CrashTestServices services, MainWindow& window);

// The tray's "Crash Test" submenu and its clicks; when the crash test is on, also the listener of
// the page's outcome events, for the life of the process.
void wire_crash_test(Platform& platform, std::shared_ptr<const CrashTestServices> services, bool enabled);

// The hook's "report_page_error": one upload per call on a worker thread, never on the event loop,
// whose error text the hook shows in its console warning.
void add_page_error_command(CommandTable& table, std::function<std::shared_ptr<HttpClient>()> make_http_client,
                            PageErrorReporting reporting);

}  // namespace pendulite
