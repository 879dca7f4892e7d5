/*
 * Checks that browser_list_name maps the desktop entry names and window classes of Linux browsers
 * to names the browser lists know. Names already in the list, unrelated names and empty text give
 * nullopt. browser_title is run with both the Linux name and the mapped one, to show that its
 * rules apply only once a name is mapped.
 */
#include "browser/linux_browser_names.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "browser/browser_lists.hpp"
#include "browser/browser_title.hpp"

namespace pendulite {
namespace {

// Lowercases through unsigned char, since tolower is undefined for negative char values.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Desktop entry names and window classes as Linux browsers ship them.
TEST(LinuxBrowserNames, MapToTheBrowserListsNames) {
  // Surrounding spaces and tabs are ignored (" Yandex Browser\t"), but the whole name must match:
  // "Firefox ESR Helper" maps to nothing.
  const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
      {"Firefox ESR", "Firefox"},            // Debian's firefox-esr entry
      {"Firefox-esr", "Firefox"},            // its window class
      {"Firefox Web Browser", "Firefox"},    // Mozilla's own entry
      {"Chromium Web Browser", "Chromium"},  // Debian's chromium entry
      {"chromium-browser", "Chromium"},
      {"Google-chrome", "Google Chrome"},
      {"google-chrome-unstable", "Google Chrome Dev"},
      {"Brave Web Browser", "Brave Browser"},
      {"Brave-browser", "Brave Browser"},
      {"Microsoft-edge", "Microsoft Edge"},
      {"Vivaldi-stable", "Vivaldi"},
      {" Yandex Browser\t", "Yandex"},
      // Names the list knows already, and others, are left alone.
      {"Firefox", std::nullopt},
      {"Chromium", std::nullopt},
      {"Google Chrome", std::nullopt},
      {"Firefox ESR Helper", std::nullopt},
      {"LibreOffice Writer", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [linux_name, expected] : cases) {
    SCOPED_TRACE(linux_name);
    const auto mapped = browser_list_name(linux_name);
    EXPECT_EQ(mapped, expected);
    if (mapped) {
      // BROWSER_NAMES is searched for the mapped name in lowercase.
      EXPECT_NE(std::find(BROWSER_NAMES.begin(), BROWSER_NAMES.end(), lower(*mapped)), BROWSER_NAMES.end())
          << "every name it gives is one the browser rules know";
    }
  }
}

TEST(LinuxBrowserNames, TheBrowserRulesApplyToTheMappedName) {
  const struct {
    std::string_view linux_name;
    std::string title;
  } cases[] = {
      {"Firefox ESR", "github.com/org/repo — Mozilla Firefox"},
      {"Chromium Web Browser", "New Tab - Chromium (Incognito)"},
      {"Brave Web Browser", "Sign in - Google Accounts - Brave"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    // Under the Linux name, browser_title returns the title unchanged. Under the mapped name, the
    // rules return nullopt for these titles.
    EXPECT_EQ(browser_title(c.linux_name, c.title), c.title) << "unknown to the list as Linux names it";
    EXPECT_EQ(browser_title(*browser_list_name(c.linux_name), c.title), std::nullopt);
  }
}

}  // namespace
}  // namespace pendulite
