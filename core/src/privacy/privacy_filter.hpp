#pragma once
// The privacy filter every span passes on its way into the store: it discards spans (capture paused,
// denied application), blanks titles (private mode, sensitive titles, browser pages that must not be
// kept) and rewrites the rest (browser titles, URLs). It never changes the application or the times.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "regex/regex.hpp"
#include "settings/settings.hpp"
#include "store/span.hpp"

namespace pendulite {

struct PrivacyFilter {
  // The built-in denied names, then the user's, all lower case.
  std::vector<std::string> denied_apps;
  // The built-in sensitive title patterns, then the user's that compile.
  std::vector<std::shared_ptr<const Regex>> title_patterns;
  bool capture_paused = false;
  bool private_mode = false;
};

// Built from the settings in force for each span. User patterns come from the process-wide cache; one
// that does not compile (bad syntax, a construct outside the dialect, over the size limit) is left out.
[[nodiscard]] PrivacyFilter build_privacy_filter(const Settings& settings);
// The same filter with every title pattern compiled afresh, bypassing the cache.
[[nodiscard]] PrivacyFilter build_privacy_filter_uncached(const Settings& settings);

// The filtered span, or nothing when it is discarded. Texts that are not valid UTF-8 come out repaired
// (ill-formed sequences as U+FFFD), the application name included.
[[nodiscard]] std::optional<Span> apply_privacy(const PrivacyFilter& filter, const Span& span);

[[nodiscard]] bool is_denied_app(const PrivacyFilter& filter, std::string_view app);

// A title is searched, and kept, up to this many bytes (cut at a character boundary); what lies beyond is
// dropped before any pattern sees it. It bounds the work of every search by the text's length instead of
// by the clock, so what is stored never depends on how busy the machine is; a title no screen can show
// in full keeps its first four kilobytes.
inline constexpr std::size_t kMaxSearchedTitleBytes = 4096;

// The first kMaxSearchedTitleBytes of a title, never splitting a character.
[[nodiscard]] std::string_view searched_part(std::string_view title);

// The title to store, possibly empty. A title that a pattern search could not examine within its limits
// is empty as well.
[[nodiscard]] std::string sanitize_title(const PrivacyFilter& filter, std::string_view app, std::string_view title);

}  // namespace pendulite
