#pragma once
// What the environment says about crash reporting and the crash test, read once at start.
#include <optional>
#include <string>

namespace pendulite {

inline constexpr const char* kCrashDatabaseVariable = "BUGSPLAT_DATABASE";
inline constexpr const char* kCrashTestVariable = "PENDULITE_CRASH_TEST";
inline constexpr const char* kDefaultCrashDatabase = "pendulite";

// The crash database for the variable's value (null when unset): "pendulite" when unset or not
// valid UTF-8, otherwise the value trimmed; none (reporting off) when that is empty.
[[nodiscard]] std::optional<std::string> crash_database(const char* value);

// The crash test is on for any value that is not blank once repaired and trimmed, "0" included.
[[nodiscard]] bool crash_test_enabled(const char* value);

}  // namespace pendulite
