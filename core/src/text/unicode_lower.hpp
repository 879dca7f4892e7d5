#pragma once
// Full Unicode lower-casing of valid UTF-8 in the root locale, by the system's Unicode library: ICU on
// Linux, the Windows NLS tables (with SpecialCasing's two language-independent rules added) on Windows.
#include <string>
#include <string_view>

namespace pendulite {

[[nodiscard]] std::string unicode_lower(std::string_view valid_utf8);

}  // namespace pendulite
