#include <windows.h>

#include <string>

#include "text/unicode_lower.hpp"
#include "windows/win32_text.hpp"

namespace pendulite {
namespace {

constexpr wchar_t kCapitalSigma = 0x03A3;
constexpr wchar_t kFinalSigma = 0x03C2;
constexpr wchar_t kCapitalIWithDot = 0x0130;

bool is_high_surrogate(wchar_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_low_surrogate(wchar_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// The character (one UTF-16 unit, or a pair) that starts at `at`, as its own text.
std::wstring_view char_at(std::wstring_view text, std::size_t at) {
  const std::size_t size =
      is_high_surrogate(text[at]) && at + 1 < text.size() && is_low_surrogate(text[at + 1]) ? 2 : 1;
  return text.substr(at, size);
}

WORD type_of(std::wstring_view c, DWORD info) {
  WORD types[2] = {};
  GetStringTypeW(info, c.data(), static_cast<int>(c.size()), types);
  return types[0];
}

// Case_Ignorable, as far as the NLS character types tell it: marks, format characters, and the word-
// internal punctuation of Word_Break MidLetter and MidNumLet.
bool is_case_ignorable(std::wstring_view c) {
  if (c.size() == 1) {
    switch (c[0]) {
      case L'\'':
      case L'.':
      case L':':
      case 0x00B7:
      case 0x2018:
      case 0x2019:
      case 0x2024:
      case 0x2027:
      case 0x00AD:
      case 0x200B:
      case 0x200C:
      case 0x200D:
        return true;
      default:
        break;
    }
  }
  return (type_of(c, CT_CTYPE3) & (C3_NONSPACING | C3_DIACRITIC)) != 0;
}

// Cased: has an upper- or lower-case form of its own.
bool is_cased(std::wstring_view c) { return (type_of(c, CT_CTYPE1) & (C1_UPPER | C1_LOWER)) != 0; }

// SpecialCasing's Final_Sigma: after a cased letter (case-ignorable characters between), and not
// before one.
bool is_final_sigma(std::wstring_view text, std::size_t at) {
  bool after_cased = false;
  for (std::size_t i = at; i > 0;) {
    --i;
    if (is_low_surrogate(text[i]) && i > 0 && is_high_surrogate(text[i - 1])) --i;
    const auto c = char_at(text, i);
    if (is_case_ignorable(c)) continue;
    after_cased = is_cased(c);
    break;
  }
  if (!after_cased) return false;
  for (std::size_t i = at + 1; i < text.size();) {
    const auto c = char_at(text, i);
    i += c.size();
    if (is_case_ignorable(c)) continue;
    return !is_cased(c);
  }
  return true;
}

}  // namespace

std::string unicode_lower(std::string_view valid_utf8) {
  const std::wstring wide = utf8_to_utf16(valid_utf8);
  if (wide.empty()) return {};
  // The NLS tables map one UTF-16 unit (or pair) to one, so the two texts stay aligned.
  std::wstring mapped(wide.size(), L'\0');
  const int size = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, wide.data(), static_cast<int>(wide.size()),
                                 mapped.data(), static_cast<int>(mapped.size()), nullptr, nullptr, 0);
  if (size != static_cast<int>(wide.size())) mapped = wide;
  std::wstring out;
  out.reserve(mapped.size() + 4);
  for (std::size_t i = 0; i < wide.size(); ++i) {
    if (wide[i] == kCapitalIWithDot) {
      out += L"i\u0307";
    } else if (wide[i] == kCapitalSigma && is_final_sigma(wide, i)) {
      out += kFinalSigma;
    } else {
      out += mapped[i];
    }
  }
  return utf16_to_utf8(out);
}

}  // namespace pendulite
