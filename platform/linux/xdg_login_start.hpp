#pragma once
#include <filesystem>

#include "platform/login_start.hpp"

namespace pendulite {

// Login start as an XDG autostart entry, $XDG_CONFIG_HOME/autostart/com.brightmaplelabs.pendulite.desktop,
// that runs the agent's executable with no arguments.
class XdgLoginStart final : public LoginStart {
public:
  XdgLoginStart(std::filesystem::path entry, std::filesystem::path executable);
  // The entry of this user ($XDG_CONFIG_HOME, else ~/.config) for the running executable.
  [[nodiscard]] static std::expected<XdgLoginStart, std::string> for_this_user();

  std::expected<void, std::string> enable() override;
  std::expected<void, std::string> disable() override;
  std::expected<bool, std::string> is_enabled() override;

  [[nodiscard]] const std::filesystem::path& entry() const { return entry_; }

private:
  std::filesystem::path entry_;
  std::filesystem::path executable_;
};

// The entry's text; nothing when the path cannot be written in an Exec line (a line break in it).
[[nodiscard]] std::expected<std::string, std::string> autostart_entry_text(const std::filesystem::path& executable);

}  // namespace pendulite
