/*
 * Carries out a click on the crash test's menu: each item marks the coming report when the
 * reporter runs, logs to standard error and to crash-test.log in the log folder, then raises a
 * fatal error, writes to an invalid address or runs the page script that throws. The page's later
 * outcome events come back through on_crash_test_outcome into the same log.
 */
#include "crash/crash_test.hpp"

#include <fstream>

#include "crash/page_scripts.hpp"
#include "json/strict_json.hpp"
#include "text/utf8.hpp"

namespace pendulite {
namespace {

// At most `count` characters (code points) of a UTF-8 text.
std::string first_characters(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t seen = 0; seen < count && at < text.size(); ++seen) {
    const auto lead = static_cast<unsigned char>(text[at]);
    // The lead byte decides the sequence length, so "é" (two bytes) counts as one character; the
    // min below keeps a cut last sequence from reaching past the end.
    at += lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  }
  return std::string(text.substr(0, std::min(at, text.size())));
}

}  // namespace

std::string origin_and_path(std::string_view url) { return std::string(url.substr(0, url.find_first_of("?#"))); }

void log_crash_test(const CrashTestServices& services, std::string_view message) {
  services.standard_error("pendulite: crash test: " + std::string(message));
  auto folder = services.log_folder();
  // Standard error always gets the line; the file only when the folder is known, and a failed
  // directory creation or open skips it silently.
  if (!folder) return;
  std::error_code ec;
  std::filesystem::create_directories(*folder, ec);
  std::ofstream log(*folder / "crash-test.log", std::ios::app | std::ios::binary);
  if (!log) return;
  // One write per line, so lines of two writers never interleave.
  const std::string line = services.now_timestamp() + " " + std::string(message) + "\n";
  log.write(line.data(), static_cast<std::streamsize>(line.size()));
}

void mark_crash_test(const CrashTestServices& services, std::string_view kind) {
  if (services.reporter_running()) {
    services.mark_report("Pendulite crash test: " + std::string(kind), "crash-test", std::string(kind));
    return;
  }
  log_crash_test(services, std::string(kind) + ": crash reporting is off (no BugSplat database), so nothing is sent");
}

void trigger_crash_test(const CrashTestServices& services, std::string_view id) {
  if (id == "crash-test-panic") {
    mark_crash_test(services, "panic");
    log_crash_test(services, "panic: panicking now");
    services.fatal_error(
        "Pendulite crash test: this fatal error of Pendulite's own code was raised from the tray menu");
    return;
  }
  if (id == "crash-test-native") {
    mark_crash_test(services, "native");
    log_crash_test(services, "native: crashing now");
    services.invalid_write();
    return;
  }
  if (id != "crash-test-javascript") return;
  mark_crash_test(services, "javascript");
  // The report is marked before the window check, so the marks stay set even when nothing is
  // thrown.
  if (!services.has_main_window()) {
    log_crash_test(services, "javascript: there is no main window to throw in");
    return;
  }
  const char* visibility = services.window_visible() ? "showing" : "hidden";
  auto url = services.page_url();
  const std::string page = url ? origin_and_path(*url) : "an unknown page (" + url.error() + ")";
  log_crash_test(services,
                 std::string("javascript: throwing in the main window (") + visibility + ", at " + page + ")");
  if (auto ran = services.run_script(kCrashTestScript); !ran) {
    log_crash_test(services, "javascript: the window would not run the script: " + ran.error());
  }
}

void on_crash_test_outcome(const CrashTestServices& services, std::string_view payload_json) {
  std::string text(payload_json);
  // A payload that is a JSON string is logged unquoted; anything else is logged as it came.
  if (auto parsed = parse_json_strict(payload_json, DuplicateKeys::RejectedEverywhere); parsed && parsed->is_string()) {
    text = parsed->get<std::string>();
  }
  log_crash_test(services, "javascript: " + first_characters(to_valid_utf8(text), 300));
}

}  // namespace pendulite
