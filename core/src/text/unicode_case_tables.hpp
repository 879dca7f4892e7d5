#pragma once
// Full Unicode lower-casing in the root locale from tables generated out of ICU
// (unicode_lower_tables.inc), so that the agent lower-cases exactly as ICU does without loading it:
// simple mappings, SpecialCasing's language-independent full mappings and
// the Final_Sigma context.
#include <string>
#include <string_view>

namespace pendulite {

[[nodiscard]] std::string lower_with_tables(std::string_view valid_utf8);

}  // namespace pendulite
