#pragma once
// Whether the desktop starts the agent when the user logs in.
#include <expected>
#include <string>

namespace pendulite {

class LoginStart {
public:
  virtual ~LoginStart() = default;
  [[nodiscard]] virtual std::expected<void, std::string> enable() = 0;
  [[nodiscard]] virtual std::expected<void, std::string> disable() = 0;
  [[nodiscard]] virtual std::expected<bool, std::string> is_enabled() = 0;
};

}  // namespace pendulite
