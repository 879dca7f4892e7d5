#include "text/unicode_case_tables.hpp"
#include "text/unicode_lower.hpp"

namespace pendulite {

// The Windows NLS casing tables (LCMapStringEx) lag behind Unicode and differ between Windows versions
// and wine (the Kelvin sign stays upper case there), so Windows lower-cases with ICU's own data.
std::string unicode_lower(std::string_view valid_utf8) { return lower_with_tables(valid_utf8); }

}  // namespace pendulite
