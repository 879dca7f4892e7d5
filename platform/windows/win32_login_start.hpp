#pragma once
// Login start as a value of the current user's Run key, with its matching StartupApproved entry, that
// runs the agent's executable with no arguments.
#include <string>

#include "platform/login_start.hpp"

namespace pendulite {

class Win32LoginStart final : public LoginStart {
public:
  // The value's name; the product name unless a test chooses its own.
  explicit Win32LoginStart(std::wstring value_name = L"Pendulite") : value_name_(std::move(value_name)) {}

  [[nodiscard]] std::expected<void, std::string> enable() override;
  [[nodiscard]] std::expected<void, std::string> disable() override;
  [[nodiscard]] std::expected<bool, std::string> is_enabled() override;

private:
  std::wstring value_name_;
};

}  // namespace pendulite
