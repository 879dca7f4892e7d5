#pragma once
// The tray menu as the user sees it, and the handles the agent keeps to change it.
#include <array>
#include <expected>
#include <optional>
#include <string>

#include "app_state.hpp"
#include "platform/tray_icon.hpp"

namespace pendulite {

struct TrayMenuRow {
  TrayEntry::Kind kind;
  const char* id;
  const char* text;
};

// Top to bottom; no row has a keyboard accelerator.
inline constexpr std::array<TrayMenuRow, 10> kTrayMenuRows{{
    {TrayEntry::Kind::Item, "start", "Start"},
    {TrayEntry::Kind::Item, "stop", "Stop"},
    {TrayEntry::Kind::Item, "continue", "Continue"},
    {TrayEntry::Kind::Separator, "", ""},
    {TrayEntry::Kind::CheckItem, "pause", "Pause capture"},
    {TrayEntry::Kind::CheckItem, "private", "Private mode"},
    {TrayEntry::Kind::Item, "captured", "What I captured today"},
    {TrayEntry::Kind::Separator, "", ""},
    {TrayEntry::Kind::Item, "open", "Open Pendulite"},
    {TrayEntry::Kind::Item, "quit", "Quit"},
}};

inline constexpr const char* kTrayIdleTooltip = "Pendulite";

// Creates the rows in the tray's menu, every one enabled, the two check marks from the settings.
[[nodiscard]] std::expected<TrayItems, std::string> build_tray_menu(TrayIcon& tray, bool capture_paused,
                                                                    bool private_mode);

// Appends a separator and then the submenu (the crash test's) at the end of the menu.
[[nodiscard]] std::expected<void, std::string> append_tray_submenu(TrayIcon& tray, TrayEntryHandle submenu);

}  // namespace pendulite
