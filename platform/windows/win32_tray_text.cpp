/*
 * Turns UTF-8 into the UTF-16 forms the tray takes. Both forms drop NUL units. The tooltip is then
 * cut to kTrayTooltipUnits, and the label gets each '&' doubled and each tab made a space.
 */
#include "windows/win32_tray_text.hpp"

#include "windows/win32_text.hpp"

namespace pendulite {
namespace {

bool is_high_surrogate(wchar_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

}  // namespace

std::wstring tray_tooltip_units(std::string_view text) {
  std::wstring units;
  for (wchar_t unit : utf8_to_utf16(text)) {
    if (unit != L'\0') units += unit;
  }
  if (units.size() > kTrayTooltipUnits) {
    std::size_t keep = kTrayTooltipUnits;
    // If unit 127 is a high surrogate, its low half lies past the cut, so only 126 units are kept.
    if (is_high_surrogate(units[keep - 1])) --keep;
    units.resize(keep);
  }
  return units;
}

std::wstring menu_label_units(std::string_view text) {
  std::wstring label;
  for (wchar_t unit : utf8_to_utf16(text)) {
    if (unit == L'\0') continue;
    if (unit == L'\t') unit = L' ';
    label += unit;
    if (unit == L'&') label += L'&';
  }
  return label;
}

}  // namespace pendulite
