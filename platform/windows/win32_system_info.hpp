#pragma once
// The computer's physical DNS host name and the agent's folders under the user's known folders: the
// data in the roaming application data, the logs in the local one.
#include "platform/system_info.hpp"

namespace pendulite {

class Win32SystemInfo final : public SystemInfo {
public:
  [[nodiscard]] std::optional<std::string> host_name() const override;
  [[nodiscard]] std::expected<std::filesystem::path, std::string> data_folder() const override;
  [[nodiscard]] std::expected<std::filesystem::path, std::string> log_folder() const override;
};

}  // namespace pendulite
