#pragma once
// Crash reports as the crash handler leaves them on disk, and their upload at the next start.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http_client.hpp"

namespace pendulite {

// One frame of the crashed thread: the object file (its path on this machine) with its build id and
// the address's offset in it, or only the absolute address when no loaded object held it.
struct CrashFrame {
  std::string module;
  std::uint64_t offset = 0;
  std::string build_id;
};

struct CrashReport {
  std::string database;
  std::string application;
  std::string version;
  std::string reason;  // the signal, or the fatal error's message
  std::string description;
  std::string key;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::vector<CrashFrame> frames;
};

// Reports are small; anything larger is not one of ours.
inline constexpr std::uintmax_t kMaxCrashReportBytes = 256 * 1024;
inline constexpr const char* kCrashReportSuffix = ".crash";

// The handler's line format ("name: value"); a report without its first line, a database, an
// application and a version is damaged.
[[nodiscard]] std::expected<CrashReport, std::string> parse_crash_report(std::string_view text);

// Turns a frame into "function (file:line)", or none when the object file does not tell.
using Symbolizer = std::function<std::optional<std::string>(const CrashFrame& frame)>;

// A frame as the service sees it when nothing names its function: the object's file name (never its
// folder, which is often in the user's home), the offset and the build id that finds its symbols:
// "pendulite+0x1a2b (build id 4f0c…)".
[[nodiscard]] std::string crash_frame_text(const CrashFrame& frame);

// The JSON body that goes to the crash service.
[[nodiscard]] std::string crash_report_json(const CrashReport& report, const Symbolizer& symbolize);

struct CrashUploadResult {
  int sent = 0;
  int dropped = 0;  // damaged or oversized: removed without sending
  int kept = 0;     // the service could not be reached: tried again at the next start
};

// Sends every pending report in the folder to "<base>/post/<database>" and removes each one the
// service accepted; damaged and oversized files are removed unread.
CrashUploadResult send_pending_crash_reports(const std::filesystem::path& folder, HttpClient& http,
                                             std::string_view base_url, const Symbolizer& symbolize);

// What the reporter has been told to say about the reports that follow (the crash test marks them):
// a description and a key that replace the report's own when set, and attributes added to its own.
struct CrashMarks {
  std::string description;
  std::string key;
  std::vector<std::pair<std::string, std::string>> attributes;
};

// The command "report_page_error" of the page hook: the page's report (an object of texts, as the
// hook builds it) sent as one JavaScript report of the database, with the reporter's marks. The
// error is the text the hook shows in its console warning.
[[nodiscard]] std::expected<void, std::string> send_page_error_report(HttpClient& http, std::string_view base_url,
                                                                      std::string_view database,
                                                                      std::string_view application,
                                                                      std::string_view version, const CrashMarks& marks,
                                                                      std::string_view args_json);

}  // namespace pendulite
