#pragma once
// What a browser's window title may keep: sign-in pages, private windows and pages titled by their
// address are dropped; other pages lose the addresses inside them.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pendulite {

// The title unchanged for an application that is not a browser; for a browser nothing (the title must
// not be stored) or the title without addresses and with white space collapsed. Any bytes are accepted;
// what comes back is valid UTF-8.
[[nodiscard]] std::optional<std::string> browser_title(std::string_view app, std::string_view title);

[[nodiscard]] bool is_browser(std::string_view app);
[[nodiscard]] bool is_private_window(std::string_view title);
[[nodiscard]] bool is_address_like(std::string_view text);
// Without U+200B to U+200F, U+2060 and U+FEFF.
[[nodiscard]] std::string strip_invisible(std::string_view text);
// The pieces between " - ", " — " and " – ", scanning from the left without overlap.
[[nodiscard]] std::vector<std::string_view> split_title_segments(std::string_view text);

}  // namespace pendulite
