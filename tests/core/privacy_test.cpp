/*
 * Checks the privacy filter that decides what of a captured span is kept. A span is dropped when
 * its app name contains a denied entry after full Unicode lower-casing. Private mode blanks the
 * title, paused capture drops everything, and idle spans pass through. Titles are blanked by
 * built-in or user patterns and loopback or callback prefixes, and otherwise go through browser
 * rules and URL redaction. Also checked: that compiled user patterns are shared through a
 * thread-safe cache, that any bytes give valid UTF-8, that long titles are cut to the searched
 * part, and that built-in patterns always reach an answer.
 */
#include "privacy/privacy_filter.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "browser/browser_lists.hpp"
#include "privacy/pattern_cache.hpp"
#include "privacy/privacy_lists.hpp"
#include "privacy/url_redaction.hpp"
#include "text/utf8.hpp"

namespace pendulite {
namespace {

Span span_of(std::string app, std::string title) {
  // Fixed times and idle=false, so only the app and title change between cases.
  return Span{std::move(app), std::move(title), "2024-05-01T09:00:00.000Z", "2024-05-01T09:00:30.000Z", false};
}

Settings settings_with(std::vector<std::string> apps, std::vector<std::string> titles) {
  Settings settings;
  settings.extraDeniedApps = std::move(apps);
  settings.extraDeniedTitles = std::move(titles);
  return settings;
}

TEST(PrivacyFilter, DeniedApplications) {
  const PrivacyFilter built_in = build_privacy_filter(Settings{});
  // Matching is by substring, so "MyWalletThing" is denied while "Pass" is not. "BİTWARDEN"
  // escapes because İ lower-cases to 'i' plus a combining dot, which no longer matches
  // "bitwarden".
  const std::pair<std::string_view, bool> cases[] = {
      {"KeePassXC", true},
      {"Google Wallet", true},
      {"Twilio Authy", true},
      {"MyWalletThing", true},
      {"1Password 8", true},
      {"Keychain Access", true},
      {"Notepad", false},
      {"Pass", false},
      // Full lower-casing, not ASCII: the Kelvin sign lower-cases to k.
      {"\u212AEEPASS", true},
      {"BİTWARDEN", false},
  };
  for (const auto& [app, expected] : cases) {
    SCOPED_TRACE(app);
    EXPECT_EQ(is_denied_app(built_in, app), expected);
    // A denied app makes apply_privacy drop the whole span, not just blank its title.
    EXPECT_EQ(apply_privacy(built_in, span_of(std::string(app), "x")).has_value(), !expected);
  }

  const PrivacyFilter slack = build_privacy_filter(settings_with({"Slack"}, {}));
  EXPECT_TRUE(is_denied_app(slack, "SLACK"));
  EXPECT_TRUE(is_denied_app(slack, "Slack Beta"));
  // The inner space breaks the substring, so "Slac k" does not contain "slack".
  EXPECT_FALSE(is_denied_app(slack, "Slac k"));
  // Entries are lower-cased in full but not trimmed.
  const PrivacyFilter greek = build_privacy_filter(settings_with({"ΣΟΦΊΑ", " Mail"}, {}));
  EXPECT_TRUE(is_denied_app(greek, "σοφία app"));
  // The leading space of " Mail" is kept, so a bare "Mail" does not match but "Proton Mail" does.
  EXPECT_FALSE(is_denied_app(greek, "Mail"));
  EXPECT_TRUE(is_denied_app(greek, "Proton Mail"));

  // An empty entry is a substring of every name, so it denies everything, including an empty name.
  const PrivacyFilter everything = build_privacy_filter(settings_with({""}, {}));
  EXPECT_TRUE(is_denied_app(everything, "Anything"));
  EXPECT_TRUE(is_denied_app(everything, ""));
}

TEST(PrivacyFilter, ModesAndOrder) {
  Settings settings;
  settings.privateMode = true;
  const Span span = span_of("Notepad", "plans.txt - Notepad");
  // Private mode keeps the span and everything in it except the title.
  const std::optional<Span> hidden = apply_privacy(build_privacy_filter(settings), span);
  ASSERT_TRUE(hidden.has_value());
  EXPECT_EQ(hidden->app, span.app);
  EXPECT_EQ(hidden->start, span.start);
  EXPECT_EQ(hidden->end, span.end);
  EXPECT_EQ(hidden->idle, span.idle);
  EXPECT_EQ(hidden->title, "");
  // A denied application goes even in private mode; paused capture keeps nothing.
  EXPECT_FALSE(apply_privacy(build_privacy_filter(settings), span_of("Bitwarden", "Vault")).has_value());
  settings.privateMode = false;
  settings.capturePaused = true;
  EXPECT_FALSE(apply_privacy(build_privacy_filter(settings), span).has_value());

  Span idle = span;
  idle.idle = true;
  // An idle span with default settings comes back equal to the input.
  EXPECT_EQ(apply_privacy(build_privacy_filter(Settings{}), idle), idle);
}

TEST(PrivacyFilter, SanitizeTitleTable) {
  struct Case {
    std::vector<std::string> patterns;
    std::string_view app;
    std::string title;
    std::string expected;
  };
  // Built-in words match only as whole words, so "Bankside", "Bankdaten", "Ünbank" and
  // "passwordless" survive while "ü bank" does not. A long s folds to s. A zero-width space, an
  // emoji or Arabic text next to the word still leaves it a separate word. A loopback address or
  // callback path blanks the title only at its start, and later in the title only query values are
  // cut. User patterns are case-sensitive unless they use (?i). An empty pattern matches
  // everything. Patterns that fail to compile are left out, but the built-ins still apply.
  const Case cases[] = {
      {{}, "Notepad", "", ""},
      {{}, "Notepad", "Change your password", ""},
      {{}, "Notepad", "PASSWORDS.kdbx", ""},
      {{}, "Notepad", "Online Banking", ""},
      {{}, "Notepad", "Bankside Notes", "Bankside Notes"},
      {{}, "Notepad", "Bankdaten", "Bankdaten"},
      {{}, "Notepad", "Ünbank", "Ünbank"},
      {{}, "Notepad", "ü bank", ""},
      {{}, "Notepad", "Credit-card statement", ""},
      {{}, "Notepad", "My SSN", ""},
      {{}, "Notepad", "Wells Fargo", ""},
      {{}, "Notepad", "PAſſWORD", ""},
      {{}, "Notepad", "Password\u200B", ""},
      {{}, "Notepad", "🔑password🔑", ""},
      {{}, "Notepad", "كلمة password المرور", ""},
      {{}, "Notepad", "passwordless", "passwordless"},
      // Loopback addresses and callback paths at the start.
      {{}, "Notepad", "127.0.0.1:8080/app", ""},
      {{}, "Notepad", "localhost/admin", ""},
      {{}, "Notepad", "http://[::1]:5000", ""},
      {{}, "Notepad", "LOCALHOST.:80", ""},
      {{}, "Notepad", "localhost", "localhost"},
      {{}, "Notepad", "/oauth/callback?code=x", ""},
      {{}, "Notepad", "https://app.test/callback/", ""},
      {{}, "Notepad", "/callbacks", "/callbacks"},
      // Later in the title they are only redacted.
      {{}, "Terminal", "curl 127.0.0.1:3000/?token=abc&x=1", "curl 127.0.0.1:3000/?token=&x=1"},
      {{}, "Terminal", "see localhost/foo", "see localhost/foo"},
      // User patterns are used exactly as written.
      {{"secret"}, "Notepad", "my secret plan", ""},
      {{"secret"}, "Notepad", "Secret plan", "Secret plan"},
      {{"(?i)secret"}, "Notepad", "Secret plan", ""},
      {{"", "x"}, "Notepad", "anything", ""},
      {{""}, "Notepad", "", ""},
      {{"(", "[z-a]", "(?=plan)", "(a)\\1"}, "Notepad", "my plan", "my plan"},
      {{"("}, "Notepad", "my password", ""},
      {{"^\\d{4}-\\d{2}$"}, "Notepad", "2024-05", ""},
      {{"(?i)привет"}, "Notepad", "ПРИВЕТ мир", ""},
      // A user pattern that cannot be decided within the limits blanks the title.
      {{"(x+x+)+\\d"}, "Notepad", std::string(40, 'x'), ""},
      // Browsers: their own rules, then URL redaction.
      {{}, "Google Chrome", "Sign in - Google Accounts - Google Chrome", ""},
      {{}, "Google Chrome", "Docs at example.com/guide - Google Chrome", "Docs at - Google Chrome"},
      {{}, "Slack", "see https://u:p@x.io/a?token=1#f", "see https://x.io/a?token="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.app) + " | " + c.title + " | " + (c.patterns.empty() ? "" : c.patterns[0]));
    const PrivacyFilter filter = build_privacy_filter(settings_with({}, c.patterns));
    EXPECT_EQ(sanitize_title(filter, c.app, c.title), c.expected);
    // The cache changes nothing: a filter compiled afresh agrees.
    EXPECT_EQ(sanitize_title(build_privacy_filter_uncached(settings_with({}, c.patterns)), c.app, c.title), c.expected);
  }
}

TEST(PrivacyFilter, UserPatternsAreCompiledOncePerText) {
  const std::string pattern = "(?i)unique-pattern-for-cache-test";
  const PrivacyFilter first = build_privacy_filter(settings_with({}, {pattern, "(", pattern}));
  const PrivacyFilter second = build_privacy_filter(settings_with({}, {pattern}));
  // Seven built-in patterns come first, then the user ones. "(" fails to compile and is left out,
  // so the list has 7 + 2 entries rather than 7 + 3.
  ASSERT_EQ(first.title_patterns.size(), 7U + 2U);
  ASSERT_EQ(second.title_patterns.size(), 7U + 1U);
  // The same pattern text gives the same compiled object across filters and within one filter.
  EXPECT_EQ(first.title_patterns[7].get(), second.title_patterns[7].get());
  EXPECT_EQ(first.title_patterns[7].get(), first.title_patterns[8].get());
  EXPECT_EQ(build_privacy_filter_uncached(Settings{}).title_patterns.size(), 7U);
}

TEST(PrivacyFilter, CacheStaysCorrectAcrossThreadsAndEvictions) {
  PatternCache cache;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Four threads each look up 300 texts from a pool of 700 names, overlapping and churning the
    // cache. An invalid pattern must come back as nullptr every time.
    threads.emplace_back([&cache, t] {
      for (int i = 0; i < 300; ++i) {
        const std::string text = "word" + std::to_string((i * 7 + t) % 700);
        const auto regex = cache.user_pattern(text);
        ASSERT_NE(regex, nullptr);
        EXPECT_TRUE(regex->matches_or_limit("a " + text + " b"));
        EXPECT_EQ(cache.user_pattern("(" + text), nullptr);
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  // However many distinct texts were asked for, the cache never grows past its bound.
  EXPECT_LE(cache.size(), PatternCache::kMaxEntries);
}

TEST(PrivacyFilter, AnyBytesNeverCrashAndGiveValidUtf8) {
  // Invalid UTF-8 sits in both the denied app list and the title patterns.
  const PrivacyFilter filter = build_privacy_filter(settings_with({"\xFF"
                                                                   "zz"},
                                                                  {"\xC3(",
                                                                   "a\xFF"
                                                                   "b"}));
  // Inputs include stray high bytes, encoded surrogate halves, embedded NULs inside a URL, a
  // truncated four-byte sequence and a dangling lead byte.
  const std::string inputs[] = {
      std::string("\xFF\xFE\xFD"),
      std::string("Report \xED\xA0\x80\xED\xB0\x80 https://x.io/?a=\xC3&token=1"),
      std::string("a\0b https://x.io/?q=\0", 22),  // NOLINT(bugprone-string-constructor): ends in the literal's own NUL
      std::string("\xF0\x9F\x98"),
      std::string("\xE2\x80\x8B\xC2"),
  };
  for (const std::string& text : inputs) {
    for (const std::string_view app : {"Google Chrome", "Notepad", "\xFF\xFEGoogle Chrome", "Note\xED\xA0\x80pad"}) {
      SCOPED_TRACE(text + " | " + std::string(app));
      const std::optional<Span> out = apply_privacy(filter, span_of(std::string(app), text));
      ASSERT_TRUE(out.has_value());
      EXPECT_TRUE(is_valid_utf8(out->app));
      EXPECT_TRUE(is_valid_utf8(out->title));
    }
    EXPECT_TRUE(is_valid_utf8(redact_urls_in_text(text)));
    EXPECT_TRUE(is_valid_utf8(redact_url(text)));
  }
  // NUL is a character like any other.
  EXPECT_EQ(sanitize_title(filter, "Notepad", std::string("a\0b", 3)), std::string("a\0b", 3));
}

TEST(PrivacyFilter, LongTitles) {
  const PrivacyFilter filter = build_privacy_filter(settings_with({}, {"(?i)quarterly", "\\bdraft\\b"}));
  std::string words;
  // More than 100 000 bytes of text mixing one-, two- and three-byte characters.
  while (words.size() < 100000) {
    words += "lorem ipsum ünïcode 日本語 ";
  }
  // Only the searched part is kept, cut at a character boundary; what lies beyond never reaches the store.
  const std::string kept(searched_part(words));
  EXPECT_LE(kept.size(), kMaxSearchedTitleBytes);
  // The cut may land up to three bytes short, because it moves back to the start of a character of
  // at most four bytes.
  EXPECT_GT(kept.size(), kMaxSearchedTitleBytes - 4);
  EXPECT_TRUE(is_valid_utf8(kept));
  EXPECT_EQ(sanitize_title(filter, "Code", words), kept);
  // Words past the searched part are never matched, so a "draft" at the end changes nothing, while
  // one at the start blanks the title.
  EXPECT_EQ(sanitize_title(filter, "Code", words + "draft"), kept);
  EXPECT_EQ(sanitize_title(filter, "Code", "draft " + words), "");
  // The prefix "x.io/?token=1 " is 14 bytes. Its token value is cut, and the rest is the searched
  // part of the original text from byte 14 on, so the limit is measured before redaction.
  EXPECT_EQ(sanitize_title(filter, "Code", "x.io/?token=1 " + words),
            "x.io/?token= " + std::string(searched_part("x.io/?token=1 " + words).substr(14)));
}

// The built-in patterns must give an answer, never a limit hit, on any title the filter searches: a
// limit hit blanks the title, and that must stay a user pattern's doing. Titles built to make the
// patterns backtrack or rescan from every position, at the largest size searched.
TEST(PrivacyFilter, BuiltInPatternsAnswerOnEveryTitleOfTheSearchedSize) {
  const std::size_t n = kMaxSearchedTitleBytes;
  // Repeats the piece as often as fits without passing n bytes.
  auto repeat = [n](std::string_view piece) {
    std::string out;
    while (out.size() + piece.size() <= n) out += piece;
    return out;
  };
  const std::string titles[] = {
      std::string(n, 'a'),
      std::string(n, '!'),
      std::string(n - 1, 'a') + ".",
      std::string(n / 2, 'a') + std::string(n / 2, '@'),
      repeat("a."),
      repeat("a-"),
      repeat("a://"),
      repeat("[1:"),
      repeat("1."),
      repeat("x@"),
      repeat("ab/"),
      repeat("é"),
      repeat("pass "),
      repeat("a:"),
      repeat("/callback"),
      repeat("127.0.0."),
      std::string(n - 1, 'a') + "/",
  };
  // Every built-in list and URL pattern is compiled on its own and searched over every title.
  // has_value means the search reached an answer, match or not.
  std::vector<std::string_view> patterns(SENSITIVE_TITLE_PATTERNS.begin(), SENSITIVE_TITLE_PATTERNS.end());
  patterns.insert(patterns.end(), SIGN_IN_PAGE_TITLES.begin(), SIGN_IN_PAGE_TITLES.end());
  patterns.insert(patterns.end(), {URL_IN_TEXT, ADDRESS, ADDRESS_IN_TEXT, MORE_PAGES_SUFFIX});
  for (const std::string_view pattern : patterns) {
    const auto regex = Regex::compile(pattern);
    ASSERT_TRUE(regex.has_value());
    for (const std::string& title : titles) {
      SCOPED_TRACE(std::string(pattern) + " on " + title.substr(0, 12) + "...");
      EXPECT_TRUE(regex->find(title).has_value());
    }
  }
  const PrivacyFilter filter = build_privacy_filter(Settings{});
  for (const std::string& title : titles) {
    SCOPED_TRACE(title.substr(0, 12));
    // The same answer every time: nothing depends on the clock.
    EXPECT_EQ(sanitize_title(filter, "Google Chrome", title), sanitize_title(filter, "Google Chrome", title));
  }
}

}  // namespace
}  // namespace pendulite
