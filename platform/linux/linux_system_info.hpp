#pragma once
#include "platform/system_info.hpp"

namespace pendulite {

// Host name from gethostname, folders from the XDG base directories.
class LinuxSystemInfo final : public SystemInfo {
public:
  [[nodiscard]] std::optional<std::string> host_name() const override;
  [[nodiscard]] std::expected<std::filesystem::path, std::string> data_folder() const override;
  [[nodiscard]] std::expected<std::filesystem::path, std::string> log_folder() const override;
};

}  // namespace pendulite
