#pragma once
// The built-in lists of the privacy filter.
#include <array>
#include <string_view>

namespace pendulite {

// The lists keep the upper-case names that the rules using them are written with.
// NOLINTBEGIN(readability-identifier-naming)
// Applications whose spans are never kept; matched as substrings of the lower-cased application name.
inline constexpr std::array<std::string_view, 14> DENIED_APPS = {
    "1password", "bitwarden", "lastpass", "dashlane",        "keepass",   "keepassxc",   "enpass",
    "nordpass",  "roboform",  "authy",    "keychain access", "passwords", "proton pass", "wallet",
};

// A title matching any of these anywhere is not kept.
inline constexpr std::array<std::string_view, 7> SENSITIVE_TITLE_PATTERNS = {
    R"((?i)\b(password|passcode|passphrase)s?\b)",
    R"((?i)\b(bank|banking|bank of)\b)",
    R"((?i)\bcredit[\s-]?card\b)",
    R"((?i)\b(routing number|account number|ssn|social security)\b)",
    R"((?i)\b(wells fargo|bank of america|chase bank|american express)\b)",
    // A title that starts with a loopback address followed by a port, a path, a query, a fragment or white space.
    R"((?i)^(?:[a-z][a-z0-9+.-]*://)?(?:localhost|127(?:\.[0-9]{1,3}){3}|\[::1\])\.?(?::[0-9]+|[/?#\s]))",
    // A title whose first word is a path ending in /callback.
    R"((?i)^\S*/callback/?(?:[?#\s]|$))",
};

// An optional scheme with optional user information, a bracketed IP address, localhost or a dotted host
// name, an optional trailing dot, an optional port, then a path, query or fragment up to white space.
inline constexpr std::string_view URL_IN_TEXT =
    R"((?i)(?:[a-z][a-z0-9+.-]*://(?:[^\s/?#@]*@)?)?(?:\[[0-9a-f:.]+\]|localhost|[a-z0-9-]+(?:\.[a-z0-9-]+)+)\.?(?::[0-9]+)?[/?#]\S*)";

inline constexpr std::string_view SCHEME = R"((?i)^[a-z][a-z0-9+.-]*://)";
// NOLINTEND(readability-identifier-naming)

}  // namespace pendulite
