#pragma once
// The tray's tooltip: the running timer's elapsed time and project, or the product name.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "app_state.hpp"

namespace pendulite {

// "H:MM:SS" with unbounded hours, then " · " and the trimmed project name when there is one. A start
// that cannot be read or lies in the future counts as no time at all.
[[nodiscard]] std::string tray_tooltip(const std::optional<RunningEntry>& entry, std::int64_t now_ms);
// The same, followed by " (capture paused)" while the user has paused capture.
[[nodiscard]] std::string tray_tooltip(const std::optional<RunningEntry>& entry, std::int64_t now_ms,
                                       bool capture_paused);

// The tray's image for the agent's state: beside the application's icon "<name>-paused<ext>" while capture
// is paused, else "<name>-running<ext>" while a timer runs, else the icon itself; an image that is not
// there gives the icon itself.
[[nodiscard]] std::filesystem::path tray_image(const std::filesystem::path& icon, bool capture_paused,
                                               bool timer_running);

inline constexpr const char* kTrayPausedSuffix = " (capture paused)";

}  // namespace pendulite
