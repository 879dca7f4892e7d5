#pragma once
// The hidden crash test: a tray submenu, switched on by the environment, that provokes each kind
// of failure and logs what happened, so a tester can check end to end that reports arrive.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pendulite {

struct CrashTestItem {
  const char* id;
  const char* text;
  const char* kind;
};

inline constexpr const char* kCrashTestMenuText = "Crash Test";
inline constexpr const char* kCrashTestOutcomeEvent = "crash-test-outcome";
inline constexpr CrashTestItem kCrashTestItems[] = {
    {"crash-test-native", "Native crash", "native"},
    {"crash-test-panic", "Fatal error in Pendulite", "panic"},
    {"crash-test-javascript", "JavaScript error", "javascript"},
};

// What the crash test reaches; everything is borrowed for the life of the process.
struct CrashTestServices {
  // The crash reporter: whether it runs, and the report's description, key and attribute.
  std::function<bool()> reporter_running;
  std::function<void(const std::string& description, const std::string& key, const std::string& kind)> mark_report;
  // The log folder, or why it is unknown.
  std::function<std::expected<std::filesystem::path, std::string>()> log_folder;
  std::function<std::string()> now_timestamp;
  std::function<void(const std::string& line)> standard_error;
  // The window "main".
  std::function<bool()> has_main_window;
  std::function<bool()> window_visible;
  std::function<std::expected<std::string, std::string>()> page_url;
  std::function<std::expected<std::string, std::string>(std::string_view script)> run_script;
  // How the agent dies: a fatal error of its own code, and an invalid memory write.
  std::function<void(const std::string& message)> fatal_error;
  std::function<void()> invalid_write;
};

void log_crash_test(const CrashTestServices& services, std::string_view message);
void mark_crash_test(const CrashTestServices& services, std::string_view kind);
void trigger_crash_test(const CrashTestServices& services, std::string_view id);
// The page's "crash-test-outcome" event: logged as "javascript: " and at most 300 characters.
void on_crash_test_outcome(const CrashTestServices& services, std::string_view payload_json);

// The URL as its origin and path, without query and fragment.
[[nodiscard]] std::string origin_and_path(std::string_view url);

}  // namespace pendulite
