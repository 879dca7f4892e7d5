#pragma once
// The tray's tooltip: the running timer's elapsed time and project, or the product name.
#include <cstdint>
#include <optional>
#include <string>

#include "app_state.hpp"

namespace pendulite {

// "H:MM:SS" with unbounded hours, then " · " and the trimmed project name when there is one. A start
// that cannot be read or lies in the future counts as no time at all.
[[nodiscard]] std::string tray_tooltip(const std::optional<RunningEntry>& entry, std::int64_t now_ms);

}  // namespace pendulite
