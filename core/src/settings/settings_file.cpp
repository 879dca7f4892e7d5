#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <system_error>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "fs/replace_file.hpp"
#include "json/strict_json.hpp"
#include "settings/settings.hpp"
#include "text/utf8.hpp"

namespace pendulite {
namespace {

struct FileClose {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileClose>;

std::string errno_text(int error) { return std::generic_category().message(error); }

// Past this the file is not the agent's settings; reading it whole would cost the start-up seconds and
// gigabytes.
constexpr std::size_t kMaxSettingsBytes = 1'000'000;

std::string path_error(std::string_view message, const std::filesystem::path& path) {
  return std::string(message) + ": " + path.string();
}

// The file's bytes, or nothing when it does not exist. Only a regular file is read (a FIFO would hang
// the start, a link to a device would never end), and only up to kMaxSettingsBytes.
SettingsResult<std::optional<std::string>> read_file(const std::filesystem::path& path) {
#ifndef _WIN32
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT) {
      return std::optional<std::string>();
    }
    return std::unexpected(SettingsError::io(path_error(errno_text(error), path)));
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    return std::unexpected(SettingsError::io(path_error(errno_text(errno), path)));
  }
  if (!S_ISREG(info.st_mode)) {
    return std::unexpected(SettingsError::io(path_error("settings file is not a regular file", path)));
  }
  if (static_cast<std::uint64_t>(info.st_size) > kMaxSettingsBytes) {
    return std::unexpected(SettingsError::io(path_error("settings file is larger than 1 MB", path)));
  }
  std::string text;
  char chunk[16384];
  while (true) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      return std::unexpected(SettingsError::io(path_error(errno_text(errno), path)));
    }
    if (got == 0) {
      break;
    }
    text.append(chunk, static_cast<std::size_t>(got));
    // A file that grows while it is read is held to the same limit.
    if (text.size() > kMaxSettingsBytes) {
      return std::unexpected(SettingsError::io(path_error("settings file is larger than 1 MB", path)));
    }
  }
  return std::optional<std::string>(std::move(text));
#else
  errno = 0;
  std::error_code kind_error;
  const auto status = std::filesystem::status(path, kind_error);
  if (status.type() == std::filesystem::file_type::not_found) {
    return std::optional<std::string>();
  }
  if (!kind_error && status.type() != std::filesystem::file_type::regular) {
    return std::unexpected(SettingsError::io(path_error("settings file is not a regular file", path)));
  }
  File file(std::fopen(path.string().c_str(), "rb"));
  if (!file) {
    return std::unexpected(SettingsError::io(path_error(errno_text(errno), path)));
  }
  std::string text;
  char chunk[16384];
  while (true) {
    const std::size_t count = std::fread(chunk, 1, sizeof chunk, file.get());
    text.append(chunk, count);
    if (text.size() > kMaxSettingsBytes) {
      return std::unexpected(SettingsError::io(path_error("settings file is larger than 1 MB", path)));
    }
    if (count < sizeof chunk) {
      break;
    }
  }
  if (std::ferror(file.get())) {
    return std::unexpected(SettingsError::io(path_error(errno_text(errno), path)));
  }
  return std::optional<std::string>(std::move(text));
#endif
}

// A file that is there but may not be written: replacing it by a rename would ignore its mode, so the
// save is refused as a direct write would be.
bool refuses_writes(const std::filesystem::path& path) {
#ifndef _WIN32
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    return false;
  }
  return (info.st_mode & 0222) == 0 || (::access(path.c_str(), W_OK) != 0 && errno == EACCES);
#else
  std::error_code error;
  const auto perms = std::filesystem::status(path, error).permissions();
  return !error && (perms & std::filesystem::perms::owner_write) == std::filesystem::perms::none &&
         std::filesystem::exists(path, error);
#endif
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
  auto text = read_file(path);
  if (!text) {
    return std::unexpected(text.error());
  }
  if (!text->has_value()) {
    return Settings{};
  }
  const std::string& content = **text;
  if (!is_valid_utf8(content)) {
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
  auto server_url = normalize_server_url(settings->serverUrl);
  if (!server_url) {
    return std::unexpected(server_url.error());
  }
  settings->serverUrl = replace_former_default_server_url(std::move(*server_url));
  settings->oauthClientId = resolve_client_id(settings->oauthClientId, settings->serverUrl);
  if (trim_white_space(settings->hotkey).empty()) {
    settings->hotkey = kDefaultHotkey;
  }
  if (trim_white_space(settings->pauseHotkey).empty()) {
    settings->pauseHotkey = kDefaultPauseHotkey;
  }
  return std::move(*settings);
}

std::string settings_json_text(const Settings& settings) {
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
  if (std::filesystem::is_symlink(path, ec)) {
    target = std::filesystem::weakly_canonical(path, ec);
    if (ec) {
      return std::unexpected(SettingsError::io(path_error(ec.message(), path)));
    }
  }
  if (refuses_writes(target)) {
    return std::unexpected(SettingsError::io(path_error(std::generic_category().message(EACCES), target)));
  }
  auto written = replace_file(target, settings_json_text(settings), FileAccess::KeepExisting);
  if (!written) {
    return std::unexpected(SettingsError::io(path_error(written.error().error.message(), target)));
  }
  return {};
}

}  // namespace pendulite
