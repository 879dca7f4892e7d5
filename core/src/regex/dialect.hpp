#pragma once
// The constructs that PCRE2 accepts but the agent's dialect does not have. A user pattern using one of
// them is refused, so that it cannot mean something here that it would not mean in the dialect, and so
// that nothing in it reaches back or ahead of the current position.
#include <optional>
#include <string>
#include <string_view>

namespace pendulite {

// The reason the pattern is refused (for example "look-around is not supported"), or nothing when every
// construct in it belongs to the dialect. Syntax errors are left to the compiler.
[[nodiscard]] std::optional<std::string> refused_construct(std::string_view pattern);

}  // namespace pendulite
