#pragma once
// The changes of settings made through the agent. Each is called with the session mutex held,
// changes the in-memory settings and writes the file at once; when the write fails the error is
// returned and the in-memory change stays (the next successful save writes it).
#include <string_view>

#include "session.hpp"
#include "settings/settings.hpp"

namespace pendulite {

// The stored token set is left alone: a changed client identifier makes the next start drop it.
[[nodiscard]] SettingsResult<void> set_server_url(Session& session, std::string_view text);
[[nodiscard]] SettingsResult<void> set_private_mode_flag(Session& session, bool on);
[[nodiscard]] SettingsResult<void> set_capture_paused_flag(Session& session, bool paused);

}  // namespace pendulite
