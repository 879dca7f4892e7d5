#pragma once
// The fixed lists that recognise browsers, their private windows and their page titles. All entries are
// lower case and compared with lower-cased text.
#include <array>
#include <string_view>

namespace pendulite {

// The lists keep the upper-case names that the rules using them are written with.
// NOLINTBEGIN(readability-identifier-naming)
// The lists are packed as tables.
// clang-format off
// Display names and bare executable names alike, because application identity yields either.
inline constexpr std::array<std::string_view, 37> BROWSER_NAMES = {
    "google chrome", "google chrome beta", "google chrome dev", "google chrome canary", "chromium",
    "brave browser", "brave browser beta", "brave browser nightly", "microsoft edge", "microsoft edge beta",
    "microsoft edge dev", "microsoft edge canary", "firefox", "firefox developer edition", "firefox nightly",
    "safari", "safari technology preview", "arc", "vivaldi", "opera", "opera gx", "opera internet browser",
    "librewolf", "waterfox", "floorp", "zen", "zen browser", "orion", "duckduckgo", "tor browser",
    "mullvad browser", "yandex", "internet explorer", "chrome", "msedge", "brave", "iexplore",
};

inline constexpr std::array<std::string_view, 26> PRIVATE_WINDOW_MARKERS = {
    "incognito", "inkognito", "incógnito", "navigazione in incognito", "navegação anônima",
    "navegación de incógnito", "anônima", "anónima", "инкогнито", "シークレット", "无痕模式", "無痕模式",
    "시크릿 모드", "inprivate", "private browsing", "privater modus", "navigation privée", "navegación privada",
    "navigazione anonima", "navegação privativa", "privénavigatie", "prywatne przeglądanie",
    "приватный просмотр", "プライベートブラウジング", "隐私浏览", "private",
};

// Space, hyphen-minus / em dash / en dash, space.
inline constexpr std::array<std::string_view, 3> TITLE_SEPARATORS = {" - ", " \u2014 ", " \u2013 "};

// A first title segment ending in one of these is a file name, not an address.
inline constexpr std::array<std::string_view, 42> FILE_EXTENSIONS = {
    "js",  "mjs",  "cjs", "jsx", "ts",   "tsx", "md",  "mdx", "json", "yml",   "yaml", "toml", "txt",  "csv",
    "xml", "html", "htm", "css", "scss", "py",  "rs",  "rb",  "go",   "java",  "kt",   "swift", "cpp", "hpp",
    "cs",  "sh",   "sql", "pdf", "png",  "jpg", "jpeg", "gif", "svg", "webp", "zip",  "docx", "xlsx", "pptx",
};

inline constexpr std::array<std::string_view, 6> SIGN_IN_PAGE_TITLES = {
    R"((?i)\b(?:sign(?:ing)?|log(?:ging)?)[\s_-]?(?:in|on)\b)",
    R"((?i)\bsso\b)",
    R"((?i)\b(?:two|2|multi)[\s-]?(?:factor|step)\b|\b[2m]fa\b)",
    R"((?i)\b(?:verification|security|one[\s-]?time|login|otp)[\s-]?(?:code|password|passcode|pin)s?\b|\b(?:t|h)?otp\b)",
    R"((?i)\bauthenticat(?:e|es|ed|ing|ion|or)\b)",
    R"((?i)\bpass[\s-]?keys?\b)",
};

// A text that is a bare address as a whole.
inline constexpr std::string_view ADDRESS =
    R"((?i)^(?:[a-z][a-z0-9+.-]*:/{1,3}\S*|(?:\[[0-9a-f:.]+\]|localhost|[0-9]{1,3}(?:\.[0-9]{1,3}){3}|(?:[\p{L}\p{N}-]+\.)+\p{L}[\p{L}\p{N}-]*)\.?(?::[0-9]+)?(?:[/?#]\S*)?)$)";

// An address inside a title: group 1 is the character before it (or the empty start), group 2 the address.
inline constexpr std::string_view ADDRESS_IN_TEXT =
    R"((?i)(^|[^\p{L}\p{N}.@/_-])((?:[a-z][a-z0-9+.-]*:/{1,3}\S+|(?:[^\s/?#@]+@)?(?:\[[0-9a-f:.]+\]|localhost|[0-9]{1,3}(?:\.[0-9]{1,3}){3}|(?:[\p{L}\p{N}-]+\.)+\p{L}[\p{L}\p{N}-]*)\.?(?::[0-9]+(?:[/?#]\S*)?|[/?#]\S*))))";

// Case-sensitive.
inline constexpr std::string_view MORE_PAGES_SUFFIX = R"( and [0-9]+ more pages?$)";
// clang-format on
// NOLINTEND(readability-identifier-naming)

}  // namespace pendulite
