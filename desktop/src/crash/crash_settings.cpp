/*
 * Turns the two environment values into the reporter's database and the crash test switch.
 */
#include "crash/crash_settings.hpp"

#include "text/utf8.hpp"

namespace pendulite {

std::optional<std::string> crash_database(const char* value) {
  // A value that is not UTF-8 falls back to the default; only a blank one turns reporting off.
  if (value == nullptr || !is_valid_utf8(value)) return std::string(kDefaultCrashDatabase);
  const std::string_view trimmed = trim_white_space(value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

bool crash_test_enabled(const char* value) {
  if (value == nullptr) return false;
  return !trim_white_space(to_valid_utf8(value)).empty();
}

}  // namespace pendulite
