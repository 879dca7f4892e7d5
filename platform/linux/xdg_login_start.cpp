#include "linux/xdg_login_start.hpp"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "fs/replace_file.hpp"

namespace pendulite {

XdgLoginStart::XdgLoginStart(std::filesystem::path entry, std::filesystem::path executable)
    : entry_(std::move(entry)), executable_(std::move(executable)) {}

std::expected<XdgLoginStart, std::string> XdgLoginStart::for_this_user() {
  std::filesystem::path config;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && *xdg == '/') {
    config = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home != '/') return std::unexpected(std::string("cannot find the home folder"));
    config = std::filesystem::path(home) / ".config";
  }
  std::error_code ec;
  std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected("cannot find the agent's executable: " + ec.message());
  return XdgLoginStart(config / "autostart" / "com.brightmaplelabs.pendulite.desktop", std::move(executable));
}

std::expected<std::string, std::string> autostart_entry_text(const std::filesystem::path& executable) {
  // Exec quoting of the desktop entry format: inside double quotes, a backslash before '"', '`', '$'
  // and '\'; then the value's own escaping doubles every backslash; '%' is a field code unless doubled.
  std::string exec = "\"";
  for (char c : executable.string()) {
    if (c == '\n' || c == '\r' || c == '\0')
      return std::unexpected(std::string("the executable's path has a line break"));
    if (c == '\\') {
      exec += "\\\\\\\\";
      continue;
    }
    if (c == '"' || c == '`' || c == '$') exec += "\\\\";
    if (c == '%') exec += '%';
    exec += c;
  }
  exec += '"';
  // GLib looks for the program under its path as written, "%%" and all, and refuses the entry when
  // nothing is there; through env the first word is a program it finds, and the path reaches env
  // with its '%' restored.
  if (executable.string().find('%') != std::string::npos) exec = "env " + exec;
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Pendulite\n"
         "Comment=Pendulite time tracking\n"
         "Exec=" +
         exec +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

std::expected<void, std::string> XdgLoginStart::enable() {
  auto text = autostart_entry_text(executable_);
  if (!text) return std::unexpected(text.error());
  auto written = replace_file(entry_, *text, FileAccess::KeepExisting);
  if (!written)
    return std::unexpected("cannot write " + written.error().path.string() + ": " + written.error().error.message());
  return {};
}

std::expected<void, std::string> XdgLoginStart::disable() {
  std::error_code ec;
  std::filesystem::remove(entry_, ec);
  if (ec) return std::unexpected("cannot remove " + entry_.string() + ": " + ec.message());
  return {};
}

std::expected<bool, std::string> XdgLoginStart::is_enabled() {
  std::error_code ec;
  const bool exists = std::filesystem::exists(entry_, ec);
  if (ec) return std::unexpected("cannot read " + entry_.string() + ": " + ec.message());
  return exists;
}

}  // namespace pendulite
