#pragma once
// The settings file's system side: reading it whole within its limits, and telling a file that refuses
// writes. The rest of the settings file (its JSON, its rules) is the same everywhere.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "settings/settings.hpp"

namespace pendulite::settings_io {

// Past this the file is not the agent's settings; reading it whole would cost the start-up seconds and
// gigabytes.
inline constexpr std::size_t kMaxSettingsBytes = 1'000'000;

// The file's bytes, or nothing when it does not exist. Only a regular file is read (a FIFO would hang
// the start, a link to a device would never end), and only up to kMaxSettingsBytes.
[[nodiscard]] SettingsResult<std::optional<std::string>> read_file(const std::filesystem::path& path);

// A file that is there but may not be written: replacing it by a rename would ignore its mode, so the
// save is refused as a direct write would be.
[[nodiscard]] bool refuses_writes(const std::filesystem::path& path);

}  // namespace pendulite::settings_io
