#pragma once
// What the agent asks of the machine itself: its name and where its files live. Random bytes come from
// crypto/random alone.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace pendulite {

class SystemInfo {
public:
  virtual ~SystemInfo() = default;
  // The raw host name as UTF-8, or nothing when the call fails or the name is not valid Unicode.
  [[nodiscard]] virtual std::optional<std::string> host_name() const = 0;
  // The per-user folder that holds settings.json, tokens and activity.sqlite.
  [[nodiscard]] virtual std::expected<std::filesystem::path, std::string> data_folder() const = 0;
  [[nodiscard]] virtual std::expected<std::filesystem::path, std::string> log_folder() const = 0;
};

}  // namespace pendulite
