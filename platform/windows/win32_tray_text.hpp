#pragma once
// The agent's UTF-8 texts in the forms the notification area and the menu take them.
#include <string>
#include <string_view>

namespace pendulite {

// The notification area keeps at most 127 UTF-16 units of a tooltip: longer texts are cut there, or one
// unit earlier rather than split a surrogate pair. A NUL would end the text early, so none is kept.
inline constexpr std::size_t kTrayTooltipUnits = 127;
[[nodiscard]] std::wstring tray_tooltip_units(std::string_view text);

// A menu entry's label: '&' would mark a mnemonic and a tab would start an accelerator column, and
// the entries have neither, so '&' is doubled and a tab shows as a space.
[[nodiscard]] std::wstring menu_label_units(std::string_view text);

}  // namespace pendulite
