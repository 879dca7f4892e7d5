#include "text/unicode_lower.hpp"
#include "text/unicode_case_tables.hpp"

namespace pendulite {

// The tables give ICU's results (a test holds them to ICU over every code point). Windows has no ICU to
// link, and its NLS casing tables lag behind Unicode and differ between versions and wine (the Kelvin
// sign stays upper case there); on Linux the tables spare every start the loading of ICU, whose
// relocated tables would cost the agent about 90 kB for as long as it runs.
std::string unicode_lower(std::string_view valid_utf8) { return lower_with_tables(valid_utf8); }

}  // namespace pendulite
