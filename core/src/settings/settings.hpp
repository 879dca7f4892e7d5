#pragma once
// The user's choices, as kept in settings.json.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pendulite {

inline constexpr const char* kDefaultServerUrl = "https://pendulite.io";
inline constexpr const char* kFormerDefaultServerUrl = "https://pendulite.brightmaplelabs.com";
inline constexpr const char* kDefaultServerClientId = "Xq7pLm2VdR9sKt4B";
inline constexpr const char* kOtherServerClientId = "Hn3wZc8YfJ5uGe1A";
inline constexpr const char* kDefaultHotkey = "CommandOrControl+Shift+S";
inline constexpr const char* kDefaultPauseHotkey = "CommandOrControl+Shift+P";

// Members keep the names they have in the JSON the agent reads and writes.
// NOLINTBEGIN(readability-identifier-naming)
struct Settings {
  std::string serverUrl = kDefaultServerUrl;
  std::string oauthClientId = kDefaultServerClientId;
  std::string hotkey = kDefaultHotkey;
  std::string pauseHotkey = kDefaultPauseHotkey;
  bool autostart = true;
  bool capturePaused = false;
  bool privateMode = false;
  std::vector<std::string> extraDeniedApps;
  std::vector<std::string> extraDeniedTitles;

  bool operator==(const Settings&) const = default;
};
// NOLINTEND(readability-identifier-naming)

class SettingsError {
public:
  enum class Kind { EmptyServerUrl, InvalidServerUrl, InvalidJson, Io };

  static SettingsError empty_server_url() { return SettingsError(Kind::EmptyServerUrl, {}); }
  static SettingsError invalid_server_url() { return SettingsError(Kind::InvalidServerUrl, {}); }
  static SettingsError invalid_json() { return SettingsError(Kind::InvalidJson, {}); }
  // The file layer's own message, shown as it is.
  static SettingsError io(std::string message) { return SettingsError(Kind::Io, std::move(message)); }

  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] std::string text() const {
    switch (kind_) {
      case Kind::EmptyServerUrl:
        return "server URL is empty";
      case Kind::InvalidServerUrl:
        return "server URL is not http(s)";
      case Kind::InvalidJson:
        return "settings file is not JSON";
      case Kind::Io:
        break;
    }
    return message_;
  }
  bool operator==(const SettingsError&) const = default;

private:
  SettingsError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  Kind kind_;
  std::string message_;
};

template <class T>
using SettingsResult = std::expected<T, SettingsError>;

// Reads settings.json. A missing file gives the defaults; the file is never written here, so
// values corrected while loading (server URL, client identifier, empty shortcuts) reach it only
// with the next save.
[[nodiscard]] SettingsResult<Settings> load_settings(const std::filesystem::path& path);

// Writes the settings in the file's fixed layout, creating the folder when needed.
[[nodiscard]] SettingsResult<void> save_settings(const std::filesystem::path& path, const Settings& settings);

// The exact bytes save_settings writes.
[[nodiscard]] std::string settings_json_text(const Settings& settings);

// The server URL without surrounding white space and trailing slashes, otherwise as typed; an
// error unless it is an absolute http or https URL with a host.
[[nodiscard]] SettingsResult<std::string> normalize_server_url(std::string_view text);

// The service moved: its former default server URL (any letter case) becomes the current default.
[[nodiscard]] std::string replace_former_default_server_url(std::string normalized_server_url);

// A user-supplied client identifier is kept (trimmed); an empty or built-in one follows the server.
[[nodiscard]] std::string resolve_client_id(std::string_view current, std::string_view normalized_server_url);

}  // namespace pendulite
