#pragma once
// Operations of other parts of the agent that the tray and the shortcuts call. Each starts out empty
// and then does nothing, so the menu and the shortcuts work before those parts are wired in.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "commands/command_table.hpp"
#include "platform/tray_icon.hpp"

namespace pendulite {

struct DesktopHooks {
  // A timer request ("/api/timer/start", "/api/timer/stop", "/api/timer/continue") that ends with a
  // timer refresh and so with a tray refresh; its result is dropped by every caller.
  std::function<void(std::string_view path)> timer_action;
  // The tray's "update" entry.
  std::function<void()> install_update;
  // Creates the update entry and its separator, outside the menu, before the icon is shown.
  std::function<std::expected<void, std::string>(TrayIcon&)> prepare_update_entries;
  // The "Crash Test" submenu when the crash test is on; an error stops start-up.
  std::function<std::expected<std::optional<TrayEntryHandle>, std::string>(TrayIcon&)> crash_test_menu;
  std::function<void(std::string_view id)> trigger_crash_test;
  // Commands of those parts for the main window, added after the agent's own.
  std::function<void(CommandTable&)> add_commands;
  // Gives memory the agent freed back to the system, where its allocator keeps it otherwise; run by
  // the tick after its half-minute's work.
  std::function<void()> release_free_memory;
};

}  // namespace pendulite
