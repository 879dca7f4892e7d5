/*
 * Builds PrivacyFilter values from Settings and applies them to spans. Built-in title patterns are
 * compiled once per process. User patterns come from the shared PatternCache, or are compiled
 * afresh in the uncached variant, and both variants drop any that fail to compile. apply_privacy
 * drops paused or denied spans and repairs the application name. Titles go through sanitize_title:
 * UTF-8 repair, cut to length, pattern search, browser rewrite, then URL redaction.
 */
#include "privacy/privacy_filter.hpp"

#include <algorithm>
#include <array>

#include "browser/browser_title.hpp"
#include "privacy/pattern_cache.hpp"
#include "privacy/privacy_lists.hpp"
#include "privacy/url_redaction.hpp"
#include "text/utf8.hpp"

namespace pendulite {
namespace {

// Each built-in pattern is held by a shared pointer, so many filters can reference one compiled
// regex.
std::vector<std::shared_ptr<const Regex>> compile_built_in_patterns() {
  std::vector<std::shared_ptr<const Regex>> compiled;
  compiled.reserve(SENSITIVE_TITLE_PATTERNS.size());
  for (const std::string_view pattern : SENSITIVE_TITLE_PATTERNS) {
    compiled.push_back(std::make_shared<const Regex>(compile_or_abort(pattern, "SENSITIVE_TITLE_PATTERNS compile")));
  }
  return compiled;
}

const std::vector<std::shared_ptr<const Regex>>& built_in_patterns() {
  // A function-local static, compiled on first use and then shared by every cached filter.
  static const std::vector<std::shared_ptr<const Regex>> compiled = compile_built_in_patterns();
  return compiled;
}

PrivacyFilter filter_without_patterns(const Settings& settings) {
  PrivacyFilter filter;
  filter.capture_paused = settings.capturePaused;
  filter.private_mode = settings.privateMode;
  filter.denied_apps.reserve(DENIED_APPS.size() + settings.extraDeniedApps.size());
  // Built-in names go in as written; user names are lowered to match the lowered application name
  // that is_denied_app compares against.
  filter.denied_apps.assign(DENIED_APPS.begin(), DENIED_APPS.end());
  for (const std::string& extra : settings.extraDeniedApps) {
    filter.denied_apps.push_back(to_lower(extra));
  }
  return filter;
}

}  // namespace

PrivacyFilter build_privacy_filter(const Settings& settings) {
  PrivacyFilter filter = filter_without_patterns(settings);
  filter.title_patterns.reserve(SENSITIVE_TITLE_PATTERNS.size() + settings.extraDeniedTitles.size());
  // Copies only the shared pointers of the static set, so built-in patterns are never compiled
  // again.
  filter.title_patterns = built_in_patterns();
  PatternCache& cache = PatternCache::shared();
  for (const std::string& pattern : settings.extraDeniedTitles) {
    // A null result means the pattern did not compile; it is skipped and the filter works without
    // it.
    if (auto compiled = cache.user_pattern(pattern)) {
      filter.title_patterns.push_back(std::move(compiled));
    }
  }
  return filter;
}

PrivacyFilter build_privacy_filter_uncached(const Settings& settings) {
  PrivacyFilter filter = filter_without_patterns(settings);
  // Unlike the cached path, the built-in patterns are compiled again on every call.
  filter.title_patterns = compile_built_in_patterns();
  for (const std::string& pattern : settings.extraDeniedTitles) {
    if (auto compiled = Regex::compile_user(pattern)) {
      filter.title_patterns.push_back(std::make_shared<const Regex>(std::move(*compiled)));
    }
  }
  return filter;
}

bool is_denied_app(const PrivacyFilter& filter, std::string_view app) {
  const std::string lowered = to_lower(app);
  // A substring match, so a denied name such as "wallet" also drops any application whose lowered
  // name contains it.
  return std::any_of(filter.denied_apps.begin(), filter.denied_apps.end(),
                     [&](const std::string& denied) { return lowered.find(denied) != std::string::npos; });
}

std::string_view searched_part(std::string_view title) {
  if (title.size() <= kMaxSearchedTitleBytes) {
    return title;
  }
  std::size_t end = kMaxSearchedTitleBytes;
  // Walks back over UTF-8 continuation bytes (10xxxxxx) so that the cut lands before a lead byte.
  // Example: a three-byte character at bytes 4095 to 4097 puts title[4096] on a continuation byte,
  // so end moves to 4095 and 4095 bytes are kept.
  while (end > 0 && (static_cast<unsigned char>(title[end]) & 0xC0) == 0x80) {
    --end;
  }
  return title.substr(0, end);
}

std::string sanitize_title(const PrivacyFilter& filter, std::string_view app, std::string_view raw_title) {
  std::string storage;
  // Repairs before cutting so that the patterns and the cut both see valid UTF-8; storage owns the
  // repaired copy that the view may point into.
  const std::string_view title = searched_part(as_valid_utf8(raw_title, storage));
  if (title.empty()) {
    return std::string();
  }
  for (const std::shared_ptr<const Regex>& pattern : filter.title_patterns) {
    // matches_or_limit is true on a match and also when the search hits its limit, so a title that
    // could not be examined is blanked.
    if (pattern->matches_or_limit(title)) {
      return std::string();
    }
  }
  // A browser title that yields nothing blanks the title.
  const std::optional<std::string> browser = browser_title(app, title);
  if (!browser) {
    return std::string();
  }
  return redact_urls_in_text(*browser);
}

std::optional<Span> apply_privacy(const PrivacyFilter& filter, const Span& span) {
  // A discarded span returns nothing, and the caller stores no span at all.
  if (filter.capture_paused || is_denied_app(filter, span.app)) {
    return std::nullopt;
  }
  Span filtered = span;
  filtered.app = to_valid_utf8(span.app);
  // In private mode the span and its times are kept, but no title is stored.
  filtered.title = filter.private_mode ? std::string() : sanitize_title(filter, span.app, span.title);
  return filtered;
}

}  // namespace pendulite
