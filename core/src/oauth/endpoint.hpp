#pragma once
// Which endpoint texts from an authorization server the agent is willing to use.
#include <optional>
#include <string_view>

#include "url/url.hpp"

namespace pendulite {

// The endpoint parsed as browsers parse it, when it is an absolute http or https URL with a host.
[[nodiscard]] std::optional<Url> parse_usable_endpoint(std::string_view url);
[[nodiscard]] bool is_usable_endpoint(std::string_view url);

}  // namespace pendulite
