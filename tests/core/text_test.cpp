/*
 * Tests UTF-8 helpers: repairing ill-formed bytes, converting UTF-16 that may hold unpaired
 * surrogates, trimming Unicode white space, full Unicode lower-casing and an ASCII-only
 * case-insensitive compare. The repair cases fix the replacement policy: one U+FFFD per ill-formed
 * subpart. A truncated sequence therefore yields one replacement, while a surrogate, overlong or
 * out-of-range encoding yields one replacement per byte.
 */
#include "text/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace pendulite {
namespace {

TEST(Utf8Text, RepairReplacesEachIllFormedSubpart) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"é日🎉", "é日🎉"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      {"\xFF", "\uFFFD"},
      {"a\xC3", "a\uFFFD"},
      {"\xE6\x97", "\uFFFD"},                            // truncated sequence: one replacement
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},            // encoded surrogate
      {"\xC0\xAF", "\uFFFD\uFFFD"},                      // overlong
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
      {"\xF0\x9F\x8E"
       "x",
       "\uFFFDx"},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(to_valid_utf8(input), expected);
    // The repaired output must always validate, and the input validates exactly when repair leaves
    // it unchanged.
    EXPECT_TRUE(is_valid_utf8(to_valid_utf8(input)));
    EXPECT_EQ(is_valid_utf8(input), input == expected);
  }
}

TEST(Utf8Text, Utf16ReplacesUnpairedSurrogates) {
  EXPECT_EQ(utf16_to_utf8(u"Mail \U0001F389"), "Mail 🎉");
  // A high surrogate followed by a non-surrogate is unpaired and becomes one replacement; the
  // reversed pair on the next line is two lone surrogates and becomes two.
  EXPECT_EQ(utf16_to_utf8(std::u16string{0xD83C, u'x'}), "\uFFFDx");
  EXPECT_EQ(utf16_to_utf8(std::u16string{0xDC00, 0xD800}), "\uFFFD\uFFFD");
  EXPECT_EQ(utf16_to_utf8(std::u16string{u'a', 0, u'b'}), std::string("a\0b", 3));
}

TEST(Utf8Text, TrimAndLowerCase) {
  EXPECT_EQ(trim_white_space("\t\u3000 a b\u2029\u0085"), "a b");
  EXPECT_EQ(trim_white_space("\u200Ba\u180E"), "\u200Ba\u180E");  // not White_Space
  // Ill-formed bytes at the ends are neither trimmed nor repaired by trimming.
  EXPECT_EQ(trim_white_space("\xFF \xC3"), "\xFF \xC3");
  EXPECT_EQ(trim_white_space(" \u00A0"), "");

  EXPECT_EQ(to_lower("KeePassXC"), "keepassxc");
  EXPECT_EQ(to_lower("ΣΟΦΊΑ ΣΑΣ"), "σοφία σας");  // final sigma
  EXPECT_EQ(to_lower("İ"), "i\u0307");
  EXPECT_EQ(to_lower("\u212A"), "k");
  // Lower-casing repairs ill-formed input as it goes, so the stray byte comes out as U+FFFD while
  // the letter is still lowered.
  EXPECT_EQ(to_lower("\xFF"
                     "A"),
            "\uFFFDa");
  EXPECT_TRUE(ascii_iequals("ApplicationFrameHost.EXE", "applicationframehost.exe"));
  // Only ASCII letters are folded, so the accented capital and small letters stay different.
  EXPECT_FALSE(ascii_iequals("É", "é"));
}

}  // namespace
}  // namespace pendulite
