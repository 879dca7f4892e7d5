/*
 * Builds the tray's tooltip text and picks its icon file: elapsed time since the running entry's
 * start, the project name, then the paused suffix; the icon swaps to a sibling file only when one
 * exists.
 */
#include "tray/tray_tooltip.hpp"

#include <cstdio>

#include "store/timestamp.hpp"
#include "text/utf8.hpp"
#include "tray/tray_menu.hpp"

namespace pendulite {

std::string tray_tooltip(const std::optional<RunningEntry>& entry, std::int64_t now_ms) {
  if (!entry) return kTrayIdleTooltip;
  std::int64_t elapsed_s = 0;
  if (auto started = parse_timestamp_ms_signed(entry->startedAt); started && *started <= now_ms) {
    // Integer division drops the milliseconds: 3,723,500 ms gives 3723 s, shown as "1:02:03".
    elapsed_s = (now_ms - *started) / 1000;
  }
  char clock[32];
  std::snprintf(clock, sizeof clock, "%lld:%02lld:%02lld", static_cast<long long>(elapsed_s / 3600),
                static_cast<long long>(elapsed_s / 60 % 60), static_cast<long long>(elapsed_s % 60));
  std::string text = clock;
  if (entry->project_name) {
    const std::string_view project = trim_white_space(*entry->project_name);
    if (!project.empty()) {
      text += " \u00B7 ";
      text += project;
    }
  }
  return text;
}

std::string tray_tooltip(const std::optional<RunningEntry>& entry, std::int64_t now_ms, bool capture_paused) {
  std::string text = tray_tooltip(entry, now_ms);
  if (capture_paused) text += kTrayPausedSuffix;
  return text;
}

std::filesystem::path tray_image(const std::filesystem::path& icon, bool capture_paused, bool timer_running) {
  if (icon.empty() || (!capture_paused && !timer_running)) return icon;
  std::filesystem::path variant = icon;
  // Paused wins over running: "app.png" while paused with a timer running gives "app-paused.png".
  variant.replace_filename(icon.stem().string() + (capture_paused ? "-paused" : "-running") +
                           icon.extension().string());
  std::error_code ec;
  // With the error_code form a failed check returns false instead of throwing, so the plain icon
  // is used.
  return std::filesystem::is_regular_file(variant, ec) ? variant : icon;
}

}  // namespace pendulite
