#pragma once
// What the agent asks of the machine itself: its name, where its files live, and randomness.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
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
  // Fills the buffer from the system's cryptographic source.
  [[nodiscard]] virtual std::expected<void, std::string> random_bytes(std::span<std::byte> out) const = 0;
};

}  // namespace pendulite
