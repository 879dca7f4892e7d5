#include <windows.h>

#include <string>

#include "text/utf8.hpp"

// Windows lower-cases by its own tables (LCMapStringEx, invariant locale, linguistic casing), which map
// one code unit to one: the two full mappings of the root locale that are more than that are applied
// here first, U+0130 to "i" with a combining dot above, and capital sigma to the final form at the end
// of a word.
namespace pendulite {
namespace {

WORD character_type(DWORD kind, char32_t c) {
  if (c > 0xFFFF) return 0;
  const wchar_t unit = static_cast<wchar_t>(c);
  WORD type = 0;
  return GetStringTypeW(kind, &unit, 1, &type) ? type : 0;
}

bool is_cased(char32_t c) { return (character_type(CT_CTYPE1, c) & (C1_UPPER | C1_LOWER)) != 0; }

// Marks and the few punctuation characters that sit inside words without ending them.
bool is_case_ignorable(char32_t c) {
  switch (c) {
    case U'\'':
    case U'.':
    case U':':
    case U'^':
    case U'`':
    case U'\u00A8':
    case U'\u00AD':
    case U'\u00AF':
    case U'\u00B4':
    case U'\u00B7':
    case U'\u00B8':
    case U'\u2018':
    case U'\u2019':
    case U'\u2024':
    case U'\u2027':
      return true;
    default:
      return (character_type(CT_CTYPE3, c) & (C3_NONSPACING | C3_DIACRITIC)) != 0;
  }
}

bool ends_word(const std::u32string& text, std::size_t at) {
  std::size_t before = at;
  while (before > 0 && is_case_ignorable(text[before - 1])) --before;
  if (before == 0 || !is_cased(text[before - 1])) return false;
  std::size_t after = at + 1;
  while (after < text.size() && is_case_ignorable(text[after])) ++after;
  return after == text.size() || !is_cased(text[after]);
}

void append_utf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out.push_back(static_cast<char16_t>(c));
  } else {
    c -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (c >> 10U)));
    out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FFU)));
  }
}

}  // namespace

std::string to_lower(std::string_view text) {
  bool ascii = true;
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) {
    return ascii_lower(text);
  }
  const std::u32string code_points = decode_utf8_lossy(text);
  std::u16string wide;
  wide.reserve(code_points.size() + 8);
  for (std::size_t i = 0; i < code_points.size(); ++i) {
    const char32_t c = code_points[i];
    if (c == U'\u0130') {
      wide += u"i\u0307";
    } else if (c == U'\u03A3') {
      wide.push_back(ends_word(code_points, i) ? u'\u03C2' : u'\u03C3');
    } else {
      append_utf16(wide, c);
    }
  }
  const auto* source = reinterpret_cast<const wchar_t*>(wide.data());
  const int length = static_cast<int>(wide.size());
  const DWORD flags = LCMAP_LOWERCASE | LCMAP_LINGUISTIC_CASING;
  const int size = LCMapStringEx(LOCALE_NAME_INVARIANT, flags, source, length, nullptr, 0, nullptr, nullptr, 0);
  if (size <= 0) return utf16_to_utf8(wide);
  std::u16string lowered(static_cast<std::size_t>(size), u'\0');
  LCMapStringEx(LOCALE_NAME_INVARIANT, flags, source, length, reinterpret_cast<wchar_t*>(lowered.data()), size, nullptr,
                nullptr, 0);
  return utf16_to_utf8(lowered);
}

}  // namespace pendulite
