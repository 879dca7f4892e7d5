#pragma once
// application/x-www-form-urlencoded, as browsers and OAuth servers write it: "+" for a space,
// percent escapes for every byte outside the unreserved set.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pendulite {

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// One name or value, encoded.
[[nodiscard]] std::string form_encode(std::string_view text);
// "a=1&b=2", in the given order.
[[nodiscard]] std::string form_encode(const FormPairs& pairs);
// Splits at "&", then at the first "="; empty pieces are skipped. Names and values are decoded
// ("+" is a space, malformed escapes stay as written) and invalid UTF-8 becomes U+FFFD.
[[nodiscard]] FormPairs form_decode(std::string_view query);

}  // namespace pendulite
