#pragma once
// Which endpoint texts from an authorization server the agent is willing to use.
#include <string_view>

namespace pendulite {

// An absolute http or https URL with a host.
[[nodiscard]] bool is_usable_endpoint(std::string_view url);

}  // namespace pendulite
