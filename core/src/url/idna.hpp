#pragma once
// Domain names to their ASCII form through the system's IDNA: ICU's UTS #46 implementation on Linux,
// IdnToAscii on Windows.
#include <optional>
#include <string>
#include <string_view>

namespace pendulite {

// UTS #46 ToASCII with the options of the WHATWG URL standard's non-strict "domain to ASCII":
// CheckHyphens, UseSTD3ASCIIRules and VerifyDnsLength off, CheckBidi and CheckJoiners on,
// non-transitional processing. Nothing when the name is not a valid IDNA domain.
[[nodiscard]] std::optional<std::string> uts46_to_ascii(std::string_view utf8_domain);

// Whether the system's IDNA keeps the four deviation characters (ß, ς, ZWJ, ZWNJ) as the URL standard's
// non-transitional processing does. Where it would map them away instead (IDNA2003, as wine's does),
// names holding them are refused: "faß.de" must never quietly become the other domain "fass.de".
[[nodiscard]] bool idna_keeps_deviation_characters();

}  // namespace pendulite
