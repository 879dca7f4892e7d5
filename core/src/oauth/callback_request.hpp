#pragma once
// Reading the browser's redirect back to the agent: which request is the callback, and what it carries.
#include <optional>
#include <string>
#include <string_view>

namespace pendulite {

// The decoded query values of the redirect; each is absent when the redirect lacks it.
struct CallbackParams {
  std::optional<std::string> code;
  std::optional<std::string> state;
  std::optional<std::string> error;

  bool operator==(const CallbackParams&) const = default;
};

// The request head as received (raw bytes). Gives the values when the head asks for exactly
// "/callback" and its query holds at least one of code, state and error; nothing otherwise.
[[nodiscard]] std::optional<CallbackParams> parse_callback_request(std::string_view head);

}  // namespace pendulite
