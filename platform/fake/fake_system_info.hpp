#pragma once
#include <cstring>

#include "platform/system_info.hpp"

namespace pendulite {

class FakeSystemInfo final : public SystemInfo {
public:
  [[nodiscard]] std::optional<std::string> host_name() const override { return host; }
  [[nodiscard]] std::expected<std::filesystem::path, std::string> data_folder() const override { return data; }
  [[nodiscard]] std::expected<std::filesystem::path, std::string> log_folder() const override { return logs; }
  [[nodiscard]] std::expected<void, std::string> random_bytes(std::span<std::byte> out) const override {
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::byte>(i * 37 + 11);
    return {};
  }

  std::optional<std::string> host = "test-host";
  std::expected<std::filesystem::path, std::string> data = std::filesystem::path("/nonexistent");
  std::expected<std::filesystem::path, std::string> logs = std::filesystem::path("/nonexistent/logs");
};

}  // namespace pendulite
