#include <windows.h>

#include <string>

#include "text/utf8.hpp"
#include "url/idna.hpp"
#include "windows/win32_text.hpp"

// IdnToAscii is the system's IDNA2008 with the UTS #46 mapping. Where it can differ from ICU's UTS #46
// with the URL standard's options: for a name that is not all ASCII it applies the DNS length limits
// (labels over 63 bytes, names over 253, empty labels) that those options switch off; its Unicode
// version is the system's; its Bidi and joiner checks are IDNA2008's, which UTS #46 adopts.

namespace pendulite {
namespace {

bool is_ascii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

std::optional<std::wstring> call(decltype(&IdnToAscii) convert, const std::wstring& input) {
  // Without IDN_USE_STD3_ASCII_RULES or IDN_ALLOW_UNASSIGNED, as the URL standard's host parsing wants.
  const int size = convert(0, input.data(), static_cast<int>(input.size()), nullptr, 0);
  if (size <= 0) return std::nullopt;
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  if (convert(0, input.data(), static_cast<int>(input.size()), out.data(), size) != size) return std::nullopt;
  return out;
}

// An ASCII name needs no mapping, only its ACE labels checked: each must decode, and encode back to
// itself, which also refuses the labels that decode to plain ASCII.
std::optional<std::string> ascii_name_to_ascii(std::string_view domain) {
  std::string lowered = ascii_lower(domain);
  std::string_view rest = lowered;
  while (true) {
    const auto dot = rest.find('.');
    const std::string_view label = rest.substr(0, dot);
    if (label.starts_with("xn--")) {
      const std::wstring wide = utf8_to_utf16(label);
      const auto unicode = call(&IdnToUnicode, wide);
      if (!unicode || is_ascii(utf16_to_utf8(*unicode))) return std::nullopt;
      const auto again = call(&IdnToAscii, *unicode);
      if (!again || *again != wide) return std::nullopt;
    }
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  return lowered;
}

// ẞ (U+1E9E) is among them, as non-transitional processing maps it to ß.
bool has_deviation_character(std::wstring_view name) {
  return name.find_first_of(L"\u00DF\u03C2\u200C\u200D\u1E9E") != std::wstring_view::npos;
}

}  // namespace

bool idna_keeps_deviation_characters() {
  static const bool keeps = [] {
    const auto converted = call(&IdnToAscii, L"fa\u00DF");
    return converted && *converted == L"xn--fa-hia";
  }();
  return keeps;
}

std::optional<std::string> uts46_to_ascii(std::string_view utf8_domain) {
  if (is_ascii(utf8_domain)) return ascii_name_to_ascii(utf8_domain);
  const std::wstring wide = utf8_to_utf16(utf8_domain);
  if (has_deviation_character(wide) && !idna_keeps_deviation_characters()) return std::nullopt;
  const auto converted = call(&IdnToAscii, wide);
  if (!converted) return std::nullopt;
  return utf16_to_utf8(*converted);
}

}  // namespace pendulite
