#pragma once
#include "platform/system_info.hpp"

namespace pendulite {

class FakeSystemInfo final : public SystemInfo {
public:
  [[nodiscard]] std::optional<std::string> host_name() const override { return host; }
  [[nodiscard]] std::expected<std::filesystem::path, std::string> data_folder() const override { return data; }
  [[nodiscard]] std::expected<std::filesystem::path, std::string> log_folder() const override { return logs; }

  std::optional<std::string> host = "test-host";
  std::expected<std::filesystem::path, std::string> data = std::filesystem::path("/nonexistent");
  std::expected<std::filesystem::path, std::string> logs = std::filesystem::path("/nonexistent/logs");
};

}  // namespace pendulite
