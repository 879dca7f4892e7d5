#include "browser/linux_browser_names.hpp"

#include <utility>

#include "text/utf8.hpp"

namespace pendulite {
namespace {

// Linux name (lower case) -> the name a Windows machine gives the same browser, whose lower case is in
// BROWSER_NAMES. Desktop entry names first, then window classes (instance or class) of each browser.
constexpr std::pair<std::string_view, std::string_view> kLinuxBrowserNames[] = {
    {"firefox esr", "Firefox"},
    {"firefox-esr", "Firefox"},
    {"firefox web browser", "Firefox"},
    {"mozilla firefox", "Firefox"},
    {"firefox-developer-edition", "Firefox Developer Edition"},
    {"firefoxdeveloperedition", "Firefox Developer Edition"},
    {"firefox-aurora", "Firefox Developer Edition"},
    {"firefox-nightly", "Firefox Nightly"},
    {"google-chrome", "Google Chrome"},
    {"google chrome (beta)", "Google Chrome Beta"},
    {"google-chrome-beta", "Google Chrome Beta"},
    {"google chrome (unstable)", "Google Chrome Dev"},
    {"google-chrome-unstable", "Google Chrome Dev"},
    {"chromium web browser", "Chromium"},
    {"chromium-browser", "Chromium"},
    {"brave web browser", "Brave Browser"},
    {"brave-browser", "Brave Browser"},
    {"brave web browser (beta)", "Brave Browser Beta"},
    {"brave-browser-beta", "Brave Browser Beta"},
    {"brave web browser (nightly)", "Brave Browser Nightly"},
    {"brave-browser-nightly", "Brave Browser Nightly"},
    {"microsoft-edge", "Microsoft Edge"},
    {"microsoft-edge-beta", "Microsoft Edge Beta"},
    {"microsoft-edge-dev", "Microsoft Edge Dev"},
    {"vivaldi-stable", "Vivaldi"},
    {"vivaldi-snapshot", "Vivaldi"},
    {"opera-stable", "Opera"},
    {"yandex browser", "Yandex"},
    {"yandex-browser", "Yandex"},
    {"yandex-browser-stable", "Yandex"},
    {"librewolf web browser", "LibreWolf"},
};

}  // namespace

std::optional<std::string_view> browser_list_name(std::string_view linux_name) {
  const std::string_view trimmed = trim_white_space(linux_name);
  for (const auto& [linux, windows] : kLinuxBrowserNames) {
    if (ascii_iequals(trimmed, linux)) {
      return windows;
    }
  }
  return std::nullopt;
}

}  // namespace pendulite
