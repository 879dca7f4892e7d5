/*
 * Exercises the Regex wrapper: compiling built-in and user patterns, the Unicode-aware dialect it
 * matches in, searching from an offset, behaviour on ill-formed UTF-8, refusal of constructs
 * outside the dialect, limits on runaway backtracking, and replace_all. Most tests call compile or
 * compile_user and then find. The result of find has two layers: the outer optional is empty when
 * a match limit is hit, and the inner one is empty when there is no match. The matches helper
 * folds both layers into one bool and records a failure if compiling fails or a limit is hit.
 */
#include "regex/regex.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "browser/browser_lists.hpp"
#include "privacy/privacy_lists.hpp"
#include "regex/dialect.hpp"
#include "regex/replace.hpp"

namespace pendulite {
namespace {

// Returns false instead of aborting the calling test when compiling fails, so one bad row in a
// table does not hide the others; the EXPECT has already marked the failure.
bool matches(std::string_view pattern, std::string_view text) {
  auto regex = Regex::compile(pattern);
  EXPECT_TRUE(regex.has_value()) << pattern;
  if (!regex) {
    return false;
  }
  const RegexFind found = regex->find(text);
  EXPECT_TRUE(found.has_value()) << "limit hit for " << pattern;
  // True only when the search ran to the end and found something; a hit limit counts as no match
  // here but has already failed the test.
  return found && found->has_value();
}

// Gathers every built-in pattern from the browser and privacy lists. Each must compile, be
// JIT-compiled, stay within kRegexMaxCompiledSize and pass refused_construct, the same dialect
// check that user patterns face.
TEST(Regex, EveryBuiltInPatternCompilesAsWritten) {
  std::vector<std::string_view> all(SIGN_IN_PAGE_TITLES.begin(), SIGN_IN_PAGE_TITLES.end());
  all.insert(all.end(), SENSITIVE_TITLE_PATTERNS.begin(), SENSITIVE_TITLE_PATTERNS.end());
  all.insert(all.end(), {ADDRESS, ADDRESS_IN_TEXT, MORE_PAGES_SUFFIX, URL_IN_TEXT, SCHEME});
  for (const std::string_view pattern : all) {
    SCOPED_TRACE(pattern);
    auto regex = Regex::compile(pattern);
    ASSERT_TRUE(regex.has_value()) << regex.error();
    EXPECT_TRUE(regex->jit_compiled());
    EXPECT_LE(regex->compiled_size(), kRegexMaxCompiledSize);
    // The built-in patterns are in the dialect too.
    EXPECT_EQ(refused_construct(pattern), std::nullopt);
  }
}

TEST(Regex, DialectIsUnicodeAware) {
  struct Case {
    std::string_view pattern;
    std::string_view text;
    bool expected;
  };
  // Each row holds a pattern, a text and whether find should report a match; the comments inside
  // the table name the rule each group pins down.
  const Case cases[] = {
      // \b between letters of any script is no boundary.
      {R"(\bbank\b)", "bank", true},
      {R"(\bbank\b)", "bankü", false},
      {R"(\bbank\b)", "übank", false},
      {R"(\bbank\b)", "日本bank", false},
      {R"(\bbank\b)", "🏦bank", true},
      {R"(\bbank\b)", "\u200Bbank", true},
      {R"(\bbank\b)", "bank\u00A0", true},
      // \s is Unicode white space; \S its complement.
      {R"(a\sb)", "a\u3000b", true},
      {R"(a\sb)", "a\u2028b", true},
      {R"(a\sb)", "a\u200Bb", false},
      {R"(^\S+$)", "日本語", true},
      {R"(\p{L}\p{N})", "ж٣", true},
      {R"(\p{L})", "1", false},
      // (?i) folds case across scripts, including the one-way folds.
      {R"((?i)straße)", "STRAßE", true},
      {R"((?i)инкогнито)", "ИНКОГНИТО", true},
      {R"((?i)\bsso\b)", "\u017F\u017Fo", true},
      {R"((?i)k)", "\u212A", true},
      {R"(k)", "K", false},
      // [a-z] without (?i) is ASCII only.
      {R"(^[a-z]+$)", "é", false},
      // "$" is the end of the text, never before a final line feed.
      {R"(^abc$)", "abc\n", false},
      {R"(^abc$)", "abc", true},
      // "." does not cross a line feed.
      {R"(a.b)", "a\nb", false},
      // Leftmost-first, as Perl.
      {R"(^(?:a|ab)$)", "ab", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " on " + std::string(c.text));
    EXPECT_EQ(matches(c.pattern, c.text), c.expected);
  }
}

// On "xab" the match starts at byte 1 and ends at 2, which is "a" and not the longer "ab";
// begin[0] and end[0] are the offsets of group 0, the whole match.
TEST(Regex, LeftmostFirstAlternationPicksTheFirstBranch) {
  auto regex = Regex::compile("a|ab");
  ASSERT_TRUE(regex);
  const RegexFind found = regex->find("xab");
  ASSERT_TRUE(found && found->has_value());
  EXPECT_EQ((*found)->begin[0], 1U);
  EXPECT_EQ((*found)->end[0], 2U);
}

// The offset only sets where the search begins: ^ still means the start of the whole text, and \b
// still looks at the byte before the offset. So "^b" from 1 in "ab" fails, "\bb" from 1 fails
// because 'a' precedes it, and from 2 in "a b" the space makes a boundary.
TEST(Regex, FindFromAnOffsetStillSeesTheTextBeforeIt) {
  auto start = Regex::compile("^b");
  auto boundary = Regex::compile(R"(\bb)");
  ASSERT_TRUE(start && boundary);
  EXPECT_FALSE(start->find("ab", 1)->has_value());
  EXPECT_FALSE(boundary->find("ab", 1)->has_value());
  EXPECT_TRUE(boundary->find("a b", 2)->has_value());
}

TEST(Regex, AnyBytesAreSearchedSafely) {
  auto regex = Regex::compile(R"((?i)\bsecret\b)");
  ASSERT_TRUE(regex);
  // Each text holds "secret" next to ill-formed UTF-8 or a NUL; the explicit length 14 keeps the
  // embedded NUL, which the plain C-string constructor would stop at.
  const std::string invalid[] = {
      std::string("\xFF\xFEsecret"),
      std::string("secret\xED\xA0\x80"),  // an encoded lone surrogate
      std::string("sec\0ret secret", 14), std::string("\xC3 secret"), std::string("\xF4\x90\x80\x80 secret"),
  };
  for (const std::string& text : invalid) {
    SCOPED_TRACE(text);
    const RegexFind found = regex->find(text);
    // The search must run to the end (outer optional set) and still find the word despite the bad
    // bytes around it.
    ASSERT_TRUE(found.has_value());
    EXPECT_TRUE(found->has_value());
  }
  // An ill-formed sequence is a barrier that no match crosses.
  EXPECT_FALSE(regex->find("sec\xFFret")->has_value());
}

// compile_user must refuse lookaround, backreferences, recursion, conditionals, atomic groups,
// branch reset, inline comments, callouts, leading option settings such as (*UTF) and \K. The
// accepted list holds escaped, bracketed or quoted look-alikes and ordinary named groups, which
// must still compile.
TEST(Regex, UserPatternsOutsideTheDialectAreRefused) {
  const std::string_view refused[] = {
      "a(?=b)",          "a(?!b)",
      "(?<=a)b",         "(?<!a)b",
      "(*pla:a)b",       "(*positive_lookahead:a)",
      "(a)\\1",          "(a)\\g1",
      "(a)\\g{-1}",      "(?<n>a)\\k<n>",
      "(?P<n>a)(?P=n)",  "(a)(?1)",
      "(?R)?",           "(?&n)(?<n>a)",
      "(?(1)a|b)",       "(?>a+)b",
      "(?|(a)|(b))",     "(?#comment)a",
      "a(?C1)",          "(*LIMIT_MATCH=99999999)a",
      "(*UTF)a",         "a\\Kb",
      "(?i)secret(?=s)",
  };
  for (const std::string_view pattern : refused) {
    SCOPED_TRACE(pattern);
    EXPECT_FALSE(Regex::compile_user(pattern).has_value());
  }
  // What only looks like those constructs is fine.
  const std::string_view accepted[] = {
      "\\(?=a\\)",   "[(?=]a",      "\\Q(?=a)\\E", "[\\1]",
      "(?<name>a)b", "(?P<name>a)", "(?i:a)",      "(?-i)a",
      "a{2,3}?",     "[]?=]",       "[^]?!]",      "[[:alpha:](?=]",
      "\\c(?=",      "(?x) a b c",  "\\0",         "(?i)\\bpass(?:word)?\\b",
  };
  for (const std::string_view pattern : accepted) {
    SCOPED_TRACE(pattern);
    auto regex = Regex::compile_user(pattern);
    EXPECT_TRUE(regex.has_value()) << regex.error();
  }
}

// huge repeats a 9-byte group 20000 times, 180000 bytes, and must be refused; the other entries
// are malformed syntax or ill-formed UTF-8.
TEST(Regex, InvalidAndHugeUserPatternsDoNotCompile) {
  std::string huge;
  for (int i = 0; i < 20000; ++i) {
    huge += "(?:ab|cd)";
  }
  const std::string invalid[] = {"(", "[a-", "a{2,1}", "\\", "(?<>a)", "\xFF\xFE", huge, "a**"};
  for (const std::string& pattern : invalid) {
    // Only the first 40 bytes go into the trace, so the huge pattern does not flood the output.
    SCOPED_TRACE(pattern.substr(0, 40));
    EXPECT_FALSE(Regex::compile_user(pattern).has_value());
  }
}

// Each pattern backtracks without bound on its text, so find must give up and return an empty
// outer optional, and matches_or_limit must report true for that hit limit.
TEST(Regex, CatastrophicPatternsStopAtALimit) {
  struct Case {
    std::string_view pattern;
    std::string text;
  };
  const Case cases[] = {
      // Exponential backtracking.
      {"(a+)+$", std::string(40, 'a') + "!"},
      {"(x+x+)+\\d", std::string(40, 'x')},
      {"^(\\w+\\s?)*$", std::string(5000, 'w') + "!"},
      // Deep group repetition.
      {"(?:a|b)+\\d", std::string(100000, 'a')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    auto regex = Regex::compile_user(c.pattern);
    ASSERT_TRUE(regex.has_value()) << regex.error();
    EXPECT_FALSE(regex->find(c.text).has_value());
    EXPECT_TRUE(regex->matches_or_limit(c.text));
  }
}

// replace_all calls the callback once per match, splices in its result and keeps the text between
// matches. With "x*" every position matches empty: "aé" gives three empty matches, before 'a',
// before 'é' and at the end. Stepping over an empty match moves past a whole code point, so the
// two bytes of é are never split.
TEST(Regex, ReplaceAllKeepsTheTextBetweenMatchesAndStepsOverEmptyMatches) {
  auto digits = Regex::compile("[0-9]+");
  auto empty = Regex::compile("x*");
  ASSERT_TRUE(digits && empty);
  // Wraps the whole match, group 0, in angle brackets.
  const auto upper = [](std::string_view text, const RegexMatch& m) {
    return "<" + std::string(m.group(text, 0)) + ">";
  };
  EXPECT_EQ(replace_all(*digits, "a1b22c", upper), "a<1>b<22>c");
  EXPECT_EQ(replace_all(*digits, "", upper), "");
  EXPECT_EQ(replace_all(*empty, "aé", upper), "<>a<>é<>");
}

}  // namespace
}  // namespace pendulite
