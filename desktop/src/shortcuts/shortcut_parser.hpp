#pragma once
// Shortcut texts of the settings: modifier names and one key name joined by "+", case-insensitive,
// e.g. "CommandOrControl+Shift+S". The names are listed in the README.
#include <expected>
#include <string>
#include <string_view>

#include "platform/shortcut.hpp"

namespace pendulite {

// Longer texts are refused before any reading: no real combination comes close.
inline constexpr std::size_t kMaxShortcutText = 100;

[[nodiscard]] std::expected<Shortcut, std::string> parse_shortcut(std::string_view text);

// The combination in the parser's own words ("Control+Shift+S"), for messages.
[[nodiscard]] std::string shortcut_text(const Shortcut& shortcut);

}  // namespace pendulite
