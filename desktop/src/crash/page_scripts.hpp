#pragma once
// Scripts the agent runs in its own page: the error-reporting hook (before the page's scripts,
// only while crash reporting runs) and the crash test's JavaScript error.
#include <string>
#include <string_view>

namespace pendulite {

// Reports the page's uncaught errors and unhandled rejections through the command
// "report_page_error", at most 20 per page, each upload given up after 30 s with the console
// warning "BugSplat: report failed"; publishes window.__BUGSPLAT__.
[[nodiscard]] std::string page_hook_script(std::string_view database, std::string_view application,
                                           std::string_view version);

// Throws one marked error as the page's own uncaught error and tells the outcome through the
// event "crash-test-outcome".
extern const char* const kCrashTestScript;

}  // namespace pendulite
