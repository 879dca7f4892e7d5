// The lower-casing tables the agent uses instead of ICU, against ICU itself over every code point and
// in the Final_Sigma contexts.
#include "text/unicode_case_tables.hpp"

#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <array>
#include <string>
#include <string_view>

#include "text/utf8.hpp"

namespace pendulite {
namespace {

std::string icu_lower(std::string_view text) {
  icu::UnicodeString wide =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  wide.toLower(icu::Locale::getRoot());
  std::string out;
  wide.toUTF8String(out);
  return out;
}

TEST(UnicodeCaseTables, LowerEveryCodePointAsIcuDoes) {
  int differences = 0;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string one;
    append_utf8(one, c);
    // Between letters, so that a sigma is not taken for a final one.
    const std::string text = "a" + one + "a";
    const std::string expected = icu_lower(text);
    if (lower_with_tables(text) != expected && ++differences <= 10) {
      ADD_FAILURE() << "U+" << std::hex << static_cast<std::uint32_t>(c)
                    << ": the tables differ from ICU; regenerate them with scripts/generate-unicode-tables.sh";
    }
  }
  EXPECT_EQ(differences, 0);
}

TEST(UnicodeCaseTables, FinalSigmaAsIcuDecidesIt) {
  constexpr std::array<std::string_view, 12> kTexts{
      "ΣΟΦΊΑ ΣΑΣ", "Σ", "ΑΣ", "ΑΣΑ", "ΑΣ.", "Α.Σ", "ΑΣ'Α", "ΑΣ\u0301", "1Σ", "ΑΣ\u0345", "ΑΣ\u02B0 x", "\u02B0Σ",
  };
  for (const std::string_view text : kTexts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(lower_with_tables(text), icu_lower(text));
  }
  EXPECT_EQ(lower_with_tables("İ"), "i\u0307");
}

}  // namespace
}  // namespace pendulite
