/*
 * Reads and writes settings.json. Loading takes the file's bytes from settings_io, refuses invalid
 * UTF-8 and raw NUL bytes, parses the JSON strictly, lays the known keys over a default Settings,
 * then corrects the server URL, client identifier and empty shortcuts. Saving renders the fixed
 * layout with settings_json_text and hands it to replace_file, writing through a symbolic link to
 * its target.
 */
#include <cerrno>
#include <optional>
#include <system_error>

#include "fs/replace_file.hpp"
#include "json/strict_json.hpp"
#include "settings/settings.hpp"
#include "settings/settings_io.hpp"
#include "text/utf8.hpp"

namespace pendulite {
namespace {

std::string path_error(std::string_view message, const std::filesystem::path& path) {
  return std::string(message) + ": " + path.string();
}

bool read_string(const nlohmann::json& value, std::string& out) {
  if (!value.is_string()) {
    return false;
  }
  out = value.get<std::string>();
  return true;
}

bool read_bool(const nlohmann::json& value, bool& out) {
  if (!value.is_boolean()) {
    return false;
  }
  out = value.get<bool>();
  return true;
}

bool read_string_list(const nlohmann::json& value, std::vector<std::string>& out) {
  if (!value.is_array()) {
    return false;
  }
  // The list is built aside and assigned only when every item is a string, so a failure leaves
  // `out` untouched.
  std::vector<std::string> items;
  for (const nlohmann::json& item : value) {
    if (!item.is_string()) {
      return false;
    }
    items.push_back(item.get<std::string>());
  }
  out = std::move(items);
  return true;
}

// The record as the file states it, before any correction; unknown keys are skipped.
std::optional<Settings> settings_from_json(const nlohmann::json& object) {
  if (!object.is_object()) {
    return std::nullopt;
  }
  Settings settings;
  // Keys absent from the file keep the defaults of Settings; a known key holding the wrong JSON
  // type refuses the whole file.
  for (const auto& [key, value] : object.items()) {
    bool ok = true;
    if (key == "serverUrl") {
      ok = read_string(value, settings.serverUrl);
    } else if (key == "oauthClientId") {
      ok = read_string(value, settings.oauthClientId);
    } else if (key == "hotkey") {
      ok = read_string(value, settings.hotkey);
    } else if (key == "pauseHotkey") {
      ok = read_string(value, settings.pauseHotkey);
    } else if (key == "autostart") {
      ok = read_bool(value, settings.autostart);
    } else if (key == "capturePaused") {
      ok = read_bool(value, settings.capturePaused);
    } else if (key == "privateMode") {
      ok = read_bool(value, settings.privateMode);
    } else if (key == "extraDeniedApps") {
      ok = read_string_list(value, settings.extraDeniedApps);
    } else if (key == "extraDeniedTitles") {
      ok = read_string_list(value, settings.extraDeniedTitles);
    }
    if (!ok) {
      return std::nullopt;
    }
  }
  return settings;
}

void append_member(std::string& out, std::string_view key, const std::string& json_value, bool last) {
  // Each member becomes one line, two spaces in, as "key": value followed by a comma, which is
  // left off when `last` is set for the final member.
  out += "  ";
  append_json_string(out, key);
  out += ": ";
  out += json_value;
  out += last ? "\n" : ",\n";
}

std::string json_string(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

std::string json_bool(bool value) { return value ? "true" : "false"; }

std::string json_string_list(const std::vector<std::string>& items) {
  // An empty list stays on one line as []; items "a" and "b" give "[", then each on its own line
  // four spaces in with a comma after "a", then "  ]" under the member.
  if (items.empty()) {
    return "[]";
  }
  std::string out = "[\n";
  for (std::size_t i = 0; i < items.size(); ++i) {
    out += "    ";
    append_json_string(out, items[i]);
    out += (i + 1 < items.size()) ? ",\n" : "\n";
  }
  out += "  ]";
  return out;
}

}  // namespace

SettingsResult<Settings> load_settings(const std::filesystem::path& path) {
  auto text = settings_io::read_file(path);
  if (!text) {
    return std::unexpected(text.error());
  }
  // A missing file gives the defaults as they are, without the corrections below.
  if (!text->has_value()) {
    return Settings{};
  }
  const std::string& content = **text;
  if (!is_valid_utf8(content)) {
    // Ill-formed UTF-8 is reported with the Io kind and this message, not as invalid_json.
    return std::unexpected(SettingsError::io("stream did not contain valid UTF-8"));
  }
  // JSON has no raw NUL; a parser that stops at one would load "{}\0anything".
  if (content.find('\0') != std::string::npos) {
    return std::unexpected(SettingsError::invalid_json());
  }
  auto json = parse_json_strict(content, DuplicateKeys::RejectedAtTopLevel);
  if (!json) {
    return std::unexpected(SettingsError::invalid_json());
  }
  std::optional<Settings> settings = settings_from_json(*json);
  if (!settings) {
    return std::unexpected(SettingsError::invalid_json());
  }
  // An unusable URL fails the whole load with its own error kind, unlike a mistyped member, which
  // is invalid_json.
  auto server_url = normalize_server_url(settings->serverUrl);
  if (!server_url) {
    return std::unexpected(server_url.error());
  }
  // The replacement runs on the normalised URL, so surrounding spaces or a trailing slash do not
  // hide the former default, and it runs before the client identifier is chosen, because that
  // choice depends on the final URL: an empty or built-in identifier then follows the current
  // default server.
  settings->serverUrl = replace_former_default_server_url(std::move(*server_url));
  settings->oauthClientId = resolve_client_id(settings->oauthClientId, settings->serverUrl);
  // A shortcut of only white space counts as empty and takes its default; a non-empty one is kept
  // untrimmed.
  if (trim_white_space(settings->hotkey).empty()) {
    settings->hotkey = kDefaultHotkey;
  }
  if (trim_white_space(settings->pauseHotkey).empty()) {
    settings->pauseHotkey = kDefaultPauseHotkey;
  }
  return std::move(*settings);
}

std::string settings_json_text(const Settings& settings) {
  // Members go out in a fixed order, the last without a trailing comma, and the text ends with a
  // line feed.
  std::string out = "{\n";
  append_member(out, "serverUrl", json_string(settings.serverUrl), false);
  append_member(out, "oauthClientId", json_string(settings.oauthClientId), false);
  append_member(out, "hotkey", json_string(settings.hotkey), false);
  append_member(out, "pauseHotkey", json_string(settings.pauseHotkey), false);
  append_member(out, "autostart", json_bool(settings.autostart), false);
  append_member(out, "capturePaused", json_bool(settings.capturePaused), false);
  append_member(out, "privateMode", json_bool(settings.privateMode), false);
  append_member(out, "extraDeniedApps", json_string_list(settings.extraDeniedApps), false);
  append_member(out, "extraDeniedTitles", json_string_list(settings.extraDeniedTitles), true);
  out += "}\n";
  return out;
}

SettingsResult<void> save_settings(const std::filesystem::path& path, const Settings& settings) {
  std::error_code ec;
  // A settings.json that links elsewhere is written where it points, and the link is kept.
  std::filesystem::path target = path;
  // weakly_canonical resolves the link, so replace_file replaces the file it points to and the
  // link itself stays.
  if (std::filesystem::is_symlink(path, ec)) {
    target = std::filesystem::weakly_canonical(path, ec);
    if (ec) {
      return std::unexpected(SettingsError::io(path_error(ec.message(), path)));
    }
  }
  // The refusal carries the EACCES message and the resolved target path, as a failed direct write
  // would.
  if (settings_io::refuses_writes(target)) {
    return std::unexpected(SettingsError::io(path_error(std::generic_category().message(EACCES), target)));
  }
  auto written = replace_file(target, settings_json_text(settings), FileAccess::KeepExisting);
  if (!written) {
    return std::unexpected(SettingsError::io(path_error(written.error().error.message(), target)));
  }
  return {};
}

}  // namespace pendulite
