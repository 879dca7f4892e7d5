#pragma once
// Which endpoint texts from an authorization server the agent is willing to use.
#include <optional>
#include <string>
#include <string_view>

#include "url/url.hpp"

namespace pendulite {

// The endpoint parsed as browsers parse it, when it is an absolute http or https URL with a host.
[[nodiscard]] std::optional<Url> parse_usable_endpoint(std::string_view url);
[[nodiscard]] bool is_usable_endpoint(std::string_view url);
// What goes on the wire for a URL text: its parsed, canonical form when it is a usable endpoint
// (spaces encoded, tabs dropped, "\\" read as "/"), the text itself otherwise, for the transport
// to refuse.
[[nodiscard]] std::string request_url(std::string_view url);

}  // namespace pendulite
