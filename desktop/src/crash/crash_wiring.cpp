/*
 * Connects the crash test and the page's error reports to the running agent: the tray hook builds
 * the submenu, a click hook and a page event handler share one CrashTestServices through a shared
 * pointer, and the command table gains report_page_error.
 */
#include "crash/crash_wiring.hpp"

#include "crash/crash_report.hpp"
#include "tray/tray_update_menu.hpp"

namespace pendulite {

CrashTestServices with_main_window(CrashTestServices services, MainWindow& window) {
  // These lambdas hold the window by reference, so the window must outlive the returned services.
  services.has_main_window = [&window] { return window.has_main_window(); };
  services.window_visible = [&window] { return window.is_visible(); };
  services.page_url = [&window]() -> std::expected<std::string, std::string> {
    if (auto url = window.page_url()) return *url;
    return std::unexpected(std::string("the window has no page open"));
  };
  services.run_script = [&window](std::string_view script) { return window.run_script(script); };
  return services;
}

void wire_crash_test(Platform& platform, std::shared_ptr<const CrashTestServices> services, bool enabled) {
  // The menu hook is set even when the test is off, then answering no entry; the click and event
  // hooks are set only when it is on.
  platform.hooks.crash_test_menu =
      [enabled](TrayIcon& tray) -> std::expected<std::optional<TrayEntryHandle>, std::string> {
    if (!enabled) return std::nullopt;
    auto submenu = create_crash_test_submenu(tray);
    if (!submenu) return std::unexpected(submenu.error());
    return *submenu;
  };
  if (!enabled) return;
  platform.hooks.trigger_crash_test = [services](std::string_view id) { trigger_crash_test(*services, id); };
  platform.window.set_page_event_handler([services](const std::string& event, const std::string& payload_json) {
    if (event == kCrashTestOutcomeEvent) on_crash_test_outcome(*services, payload_json);
  });
}

void add_page_error_command(CommandTable& table, std::function<std::shared_ptr<HttpClient>()> make_http_client,
                            PageErrorReporting reporting) {
  table.add("report_page_error", {{"report", ArgType::Object}}, CommandThread::Worker,
            [make_http_client = std::move(make_http_client),
             reporting = std::move(reporting)](const nlohmann::json& args) -> CommandResult {
              // A null client fails only this call; the marks are read per report, so each carries
              // the crash test's marks as they are at that moment.
              auto http = make_http_client();
              if (!http) return std::unexpected(std::string("the agent cannot send reports now"));
              const CrashMarks marks = reporting.marks ? reporting.marks() : CrashMarks{};
              if (auto sent = send_page_error_report(*http, reporting.report_url, reporting.database,
                                                     reporting.application, reporting.version, marks, args.dump());
                  !sent) {
                return std::unexpected(sent.error());
              }
              // Success answers JSON null.
              return nlohmann::ordered_json(nullptr);
            });
}

}  // namespace pendulite
