#pragma once
// Browsers as Linux desktops name them. Their desktop entries and window classes differ from the names
// on Windows ("Firefox ESR", "Brave Web Browser", "Google-chrome"), so the browser list would not know
// them; naming them as on Windows lets the browser title rules and private-window tests apply alike.
#include <optional>
#include <string_view>

namespace pendulite {

// The browser list's display name for a Linux desktop entry name or window class (ASCII
// case-insensitive, surrounding white space ignored); nothing when the name is no browser's Linux name.
[[nodiscard]] std::optional<std::string_view> browser_list_name(std::string_view linux_name);

}  // namespace pendulite
