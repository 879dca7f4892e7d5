#pragma once
// The user's choices, as kept in settings.json.
#include <string>
#include <vector>

namespace pendulite {

inline constexpr const char* kDefaultServerUrl = "https://pendulite.io";
inline constexpr const char* kFormerDefaultServerUrl = "https://pendulite.brightmaplelabs.com";
inline constexpr const char* kDefaultServerClientId = "Xq7pLm2VdR9sKt4B";
inline constexpr const char* kOtherServerClientId = "Hn3wZc8YfJ5uGe1A";
inline constexpr const char* kDefaultHotkey = "CommandOrControl+Shift+S";
inline constexpr const char* kDefaultPauseHotkey = "CommandOrControl+Shift+P";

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

}  // namespace pendulite
