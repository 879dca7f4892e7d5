#pragma once
// Full Unicode lower-casing of valid UTF-8 in the root locale, as ICU does it, from tables generated out
// of ICU (unicode_case_tables.hpp).
#include <string>
#include <string_view>

namespace pendulite {

[[nodiscard]] std::string unicode_lower(std::string_view valid_utf8);

}  // namespace pendulite
