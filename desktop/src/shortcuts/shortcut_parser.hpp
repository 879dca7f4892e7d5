#pragma once
// Shortcut texts of the settings: modifier names and one key name joined by "+", case-insensitive,
// e.g. "CommandOrControl+Shift+S". The names are listed in the README.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shortcut.hpp"

namespace pendulite {

// Longer texts are refused before any reading: no real combination comes close.
inline constexpr std::size_t kMaxShortcutText = 100;

[[nodiscard]] std::expected<Shortcut, std::string> parse_shortcut(std::string_view text);

// The combination in the parser's own words ("Control+Shift+S"), for messages.
[[nodiscard]] std::string shortcut_text(const Shortcut& shortcut);

// Every key a shortcut text can name, in the order the README lists them.
[[nodiscard]] std::vector<Key> every_key();

// Keys in the parser's words, a run of three or more neighbours shortened ("F13 to F24, Insert").
[[nodiscard]] std::string key_list_text(const std::vector<Key>& keys);

}  // namespace pendulite
