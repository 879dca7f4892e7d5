/*
 * Reads the crash handler's plain-text reports, turns them into the JSON body the crash service
 * takes, and posts them. At start, send_pending_crash_reports lists the folder's .crash files,
 * parses each with parse_crash_report, renders it through crash_report_json (frames named by the
 * symbolizer or else by crash_frame_text) and posts it to <base>/post/<database>, deleting what
 * was sent or can never be sent. send_page_error_report builds the same CrashReport from the page
 * hook's JSON arguments instead of a file, so both kinds of report reach the service in one shape.
 */
#include "crash/crash_report.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>

#include "json/strict_json.hpp"
#include "text/hex.hpp"
#include "text/utf8.hpp"

namespace pendulite {
namespace {

namespace fs = std::filesystem;

// The report's first line must equal this exactly; any other first line makes the whole text "not
// a crash report".
constexpr std::string_view kFirstLine = "pendulite-crash-report 1";
constexpr std::string_view kBuildIdPrefix = "build-id:";

// Parses hex with or without "0x", and the whole text must be digits: "1a2b" gives 0x1a2b, while
// "0x", "", "12g" or a value past 64 bits give none.
std::optional<std::uint64_t> hex_number(std::string_view text) {
  if (text.starts_with("0x")) text.remove_prefix(2);
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The database comes from the environment: escaped so it stays one path segment.
std::string path_segment(std::string_view text) {
  std::string out;
  // Bytes other than letters, digits and -_.~ go through append_percent_byte, so a '/' or '?' in
  // the database cannot add a path segment or start a query.
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      append_percent_byte(out, c);
    }
  }
  return out;
}

void member(std::string& out, std::string_view name, std::string_view value) {
  append_json_string(out, name);
  out += ':';
  append_json_string(out, value);
}

}  // namespace

std::expected<CrashReport, std::string> parse_crash_report(std::string_view text) {
  CrashReport report;
  bool first = true;
  // Walks the text line by line; the last line needs no newline. A repeated name overwrites the
  // earlier value, except thread, attribute and frame lines, which each add an entry.
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (first) {
      if (line != kFirstLine) return std::unexpected("not a crash report");
      first = false;
      continue;
    }
    const auto colon = line.find(": ");
    if (colon == std::string_view::npos) continue;  // a line cut short by the crash
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = line.substr(colon + 2);
    // Names not matched below are skipped without error.
    if (name == "database")
      report.database = value;
    else if (name == "application")
      report.application = value;
    else if (name == "version")
      report.version = value;
    else if (name == "reason")
      report.reason = value;
    else if (name == "description")
      report.description = value;
    else if (name == "key")
      report.key = value;
    else if (name == "thread")
      report.attributes.emplace_back("thread", value);
    else if (name == "attribute") {
      // Split at the first '=', so "a=b=c" gives name "a" and value "b=c"; a value with no '=' is
      // dropped.
      const auto equals = value.find('=');
      if (equals != std::string_view::npos)
        report.attributes.emplace_back(value.substr(0, equals), value.substr(equals + 1));
    } else if (name == "frame") {
      // "<offset> [build-id:<hex> ]<module>" or "<address>" alone.
      const auto space = value.find(' ');
      // A first word that is not hex drops only this frame line, not the report.
      auto number = hex_number(value.substr(0, space));
      if (!number) continue;
      CrashFrame frame{.module = "", .offset = *number, .build_id = ""};
      std::string_view rest = space == std::string_view::npos ? std::string_view{} : value.substr(space + 1);
      // "1a2b build-id:4f0c /usr/bin/pendulite" gives offset 0x1a2b, build id "4f0c" and module
      // "/usr/bin/pendulite"; "0x7f00" alone leaves module and build id empty.
      if (rest.starts_with(kBuildIdPrefix)) {
        const auto end_of_id = rest.find(' ');
        frame.build_id = rest.substr(kBuildIdPrefix.size(), end_of_id - kBuildIdPrefix.size());
        rest = end_of_id == std::string_view::npos ? std::string_view{} : rest.substr(end_of_id + 1);
      }
      frame.module = rest;
      report.frames.push_back(std::move(frame));
    }
  }
  // Empty text never reaches its first line and is refused like a wrong one; the database is also
  // what names the upload path.
  if (first) return std::unexpected("not a crash report");
  if (report.database.empty() || report.application.empty() || report.version.empty()) {
    return std::unexpected("the crash report is incomplete");
  }
  return report;
}

std::string crash_frame_text(const CrashFrame& frame) {
  std::string out;
  if (!frame.module.empty()) {
    // Only the file name leaves the machine: "/home/u/app/libfoo.so" becomes "libfoo.so+".
    out = fs::path(frame.module).filename().string();
    out += '+';
  }
  // Sixteen hex digits hold any 64-bit offset, so to_chars never runs out of room; offset 6699
  // gives "0x1a2b".
  char digits[16];
  const auto end = std::to_chars(std::begin(digits), std::end(digits), frame.offset, 16).ptr;
  out += "0x";
  out.append(std::begin(digits), end);
  if (!frame.build_id.empty()) out += " (build id " + frame.build_id + ")";
  return out;
}

// Members go out in a fixed order, attributes as one object and the stack as an array of strings;
// a symbolizer that is empty or returns none for a frame falls back to crash_frame_text for that
// frame.
std::string crash_report_json(const CrashReport& report, const Symbolizer& symbolize) {
  std::string out = "{";
  member(out, "database", report.database);
  out += ',';
  member(out, "application", report.application);
  out += ',';
  member(out, "version", report.version);
  out += ',';
  member(out, "reason", report.reason);
  out += ',';
  member(out, "description", report.description);
  out += ',';
  member(out, "key", report.key);
  out += ",\"attributes\":{";
  for (std::size_t i = 0; i < report.attributes.size(); ++i) {
    if (i > 0) out += ',';
    member(out, report.attributes[i].first, report.attributes[i].second);
  }
  out += "},\"stack\":[";
  for (std::size_t i = 0; i < report.frames.size(); ++i) {
    if (i > 0) out += ',';
    std::optional<std::string> named = symbolize ? symbolize(report.frames[i]) : std::nullopt;
    append_json_string(out, named ? *named : crash_frame_text(report.frames[i]));
  }
  out += "]}";
  return out;
}

namespace {

// Page reports are the page's own words: cut to a size the service takes, never refused for it.
std::string capped_text(const nlohmann::json& value, std::size_t limit) {
  // A value that is not a string is sent as its JSON text; the byte cut can split a multibyte
  // character, so the result goes through to_valid_utf8 after it.
  std::string text = value.is_string() ? value.get<std::string>() : value.dump();
  if (text.size() > limit) text.resize(limit);
  return to_valid_utf8(text);
}

}  // namespace

std::expected<void, std::string> send_page_error_report(HttpClient& http, std::string_view base_url,
                                                        std::string_view database, std::string_view application,
                                                        std::string_view version, const CrashMarks& marks,
                                                        std::string_view args_json) {
  // Duplicate keys are refused only at the top level, and "report" must be an object, else the
  // call fails with that text.
  auto args = parse_json_strict(args_json, DuplicateKeys::RejectedAtTopLevel);
  if (!args || !args->is_object() || !args->contains("report") || !(*args)["report"].is_object()) {
    return std::unexpected(std::string("the report is not an object"));
  }
  const nlohmann::json& page = (*args)["report"];
  auto member_text = [&](const char* name, std::size_t limit) {
    return page.contains(name) ? capped_text(page[name], limit) : std::string();
  };
  CrashReport report;
  report.database = database;
  report.application = application;
  report.version = version;
  report.reason = member_text("message", 4096);
  // Missing members become empty texts rather than failing the report.
  report.description = "JavaScript " + member_text("kind", 64) + " in " + member_text("page", 2048);
  if (page.contains("properties") && page["properties"].is_object()) {
    for (const auto& [name, value] : page["properties"].items()) {
      // Properties fill at most 50 attributes, and versions stop once the total reaches 60: 50
      // properties leave room for 10 versions, 3 leave room for 57.
      if (report.attributes.size() >= 50) break;
      report.attributes.emplace_back(to_valid_utf8(name.substr(0, 256)), capped_text(value, 4096));
    }
  }
  if (page.contains("versions") && page["versions"].is_object()) {
    for (const auto& [name, value] : page["versions"].items()) {
      if (report.attributes.size() >= 60) break;
      report.attributes.emplace_back("version." + to_valid_utf8(name.substr(0, 64)), capped_text(value, 512));
    }
  }
  // Marked like the agent's own reports, so a crash test's JavaScript report is found as one.
  if (!marks.description.empty()) report.description = marks.description;
  if (!marks.key.empty()) report.key = marks.key;
  // A mark attribute is added only when the page sent none of the same name, so the page's value
  // wins; unnamed marks are skipped.
  for (const auto& [name, value] : marks.attributes) {
    if (name.empty()) continue;
    const auto same = std::find_if(report.attributes.begin(), report.attributes.end(),
                                   [&name](const auto& attribute) { return attribute.first == name; });
    if (same == report.attributes.end()) report.attributes.emplace_back(name, value);
  }
  const std::string stack = member_text("stack", 65536);
  // Each stack line becomes one frame holding the line as its module, at most 100; the symbolizer
  // passed below returns that module, so the JSON stack shows the lines as they are instead of
  // "line+0x0".
  for (std::string_view rest = stack; !rest.empty();) {
    const auto end = rest.find('\n');
    report.frames.push_back(CrashFrame{.module = std::string(rest.substr(0, end)), .offset = 0, .build_id = ""});
    if (end == std::string_view::npos || report.frames.size() >= 100) break;
    rest.remove_prefix(end + 1);
  }
  std::string base(base_url);
  while (base.ends_with('/')) base.pop_back();
  auto response =
      http.send("POST", base + "/post/" + path_segment(database), {{"content-type", "application/json"}},
                crash_report_json(report, [](const CrashFrame& frame) { return std::optional(frame.module); }));
  if (!response) return std::unexpected(response.error());
  // Only a 2xx status counts as sent; any other becomes the error text the hook shows.
  if (response->status < 200 || response->status > 299) {
    return std::unexpected("the crash service answered with status " + std::to_string(response->status));
  }
  return {};
}

CrashUploadResult send_pending_crash_reports(const fs::path& folder, HttpClient& http, std::string_view base_url,
                                             const Symbolizer& symbolize) {
  CrashUploadResult result;
  std::error_code ec;
  std::vector<fs::path> files;
  // A folder that cannot be read leaves the list empty, so nothing is sent or removed.
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    if (entry.path().extension() == kCrashReportSuffix) files.push_back(entry.path());
  }
  std::string base(base_url);
  while (base.ends_with('/')) base.pop_back();
  for (const fs::path& path : files) {
    // symlink_status does not follow links, so a link named .crash is not a regular file and is
    // removed unread.
    const auto status = fs::symlink_status(path, ec);
    const auto size = fs::file_size(path, ec);
    std::optional<CrashReport> report;
    if (!ec && fs::is_regular_file(status) && size <= kMaxCrashReportBytes) {
      std::ifstream in(path, std::ios::binary);
      const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      if (auto parsed = parse_crash_report(text)) report = std::move(*parsed);
    }
    // A file that is unreadable, too large, not regular or not parseable is deleted so it is not
    // tried again at every start.
    if (!report) {
      fs::remove(path, ec);
      ++result.dropped;
      continue;
    }
    auto response = http.send("POST", base + "/post/" + path_segment(report->database),
                              {{"content-type", "application/json"}}, crash_report_json(*report, symbolize));
    // 2xx removes the file as sent; 4xx other than 429 (too many requests) removes it as dropped;
    // a transport failure, 429, 5xx or any other status keeps it for the next start.
    if (response && response->status >= 200 && response->status <= 299) {
      fs::remove(path, ec);
      ++result.sent;
    } else if (response && response->status >= 400 && response->status <= 499 && response->status != 429) {
      // The service will never take this one.
      fs::remove(path, ec);
      ++result.dropped;
    } else {
      ++result.kept;
    }
  }
  return result;
}

}  // namespace pendulite
