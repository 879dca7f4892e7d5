#include "browser/browser_title.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "text/utf8.hpp"

namespace pendulite {
namespace {

struct TitleCase {
  std::string_view app;
  std::string title;
  std::optional<std::string> expected;
};

TEST(BrowserTitle, Table) {
  const std::optional<std::string> dropped;
  const TitleCase cases[] = {
      // The browser's name after the last separator stays.
      {"Google Chrome", "Inbox (3) - Gmail - Google Chrome", "Inbox (3) - Gmail - Google Chrome"},
      // Executable names count, trimmed and in any case; names that merely contain one do not.
      {"chrome", "Sign in - Google Accounts", dropped},
      {"  MSEDGE\u00A0", "Sign in - Microsoft", dropped},
      {"Google Chrome Helper", "Sign in - Google Accounts", "Sign in - Google Accounts"},
      {"Notepad", "github.com - Notepad", "github.com - Notepad"},
      // Sign-in and verification pages.
      {"Google Chrome", "Sign in - Google Accounts - Google Chrome", dropped},
      {"Firefox", "Two-factor authentication - GitHub - Firefox", dropped},
      {"Firefox", "Company SSO portal - Firefox", dropped},
      {"Firefox", "Enter your verification code - Firefox", dropped},
      {"Firefox", "Passkeys - Firefox", dropped},
      {"Firefox", "LOGGING_ON - Firefox", dropped},
      {"Firefox", "2FA - Firefox", dropped},
      // \b is a Unicode word boundary: a letter of any script next to a keyword hides it.
      {"Firefox", "CaféSSO - Firefox", "CaféSSO - Firefox"},
      {"Firefox", "Café SSO - Firefox", dropped},
      {"Firefox", "ЖSSO - Firefox", "ЖSSO - Firefox"},
      {"Firefox", "🎉SSO - Firefox", dropped},
      {"Firefox", "Cossack - Firefox", "Cossack - Firefox"},
      // Private windows.
      {"Google Chrome", "New Tab - Google Chrome (Incognito)", dropped},
      {"Google Chrome", "Incognito", "Incognito"},
      {"Google Chrome", "Incognito - Google Chrome", "Incognito - Google Chrome"},
      // First segments that are addresses, and file names that look alike.
      {"Google Chrome", "github.com/org/repo - Google Chrome", dropped},
      {"Google Chrome", "example.com - Google Chrome", dropped},
      {"Google Chrome", "localhost:3000 - Google Chrome", dropped},
      {"Google Chrome", "192.168.0.1 - Google Chrome", dropped},
      {"Google Chrome", "münchen.de - Google Chrome", dropped},
      {"Google Chrome", "report.pdf - Google Chrome", "report.pdf - Google Chrome"},
      {"Google Chrome", "main.rs - Google Chrome", "main.rs - Google Chrome"},
      {"Google Chrome", "  notes.TXT  - Google Chrome", "notes.TXT - Google Chrome"},
      // Zero-width characters do not hide an address.
      {"Google Chrome", "git\u200Bhub\u2060.com - Google Chrome", dropped},
      {"Google Chrome", "\uFEFFexample.com - Google Chrome", dropped},
      // "and N more pages" is cut before the address test.
      {"Microsoft Edge", "Microsoft and 3 more pages - Microsoft Edge", "Microsoft and 3 more pages - Microsoft Edge"},
      {"Microsoft Edge", "github.com and 1 more page - Microsoft Edge", dropped},
      // Addresses inside the title go; the character before them stays; white space collapses.
      {"Google Chrome", "Docs at example.com/guide - Google Chrome", "Docs at - Google Chrome"},
      {"Google Chrome", "Docs\t\tat  https://example.com/a?b=c\u3000 - Google Chrome", "Docs at - Google Chrome"},
      {"Google Chrome", "Issue (github.com/x/y) - Google Chrome", "Issue ( - Google Chrome"},
      {"Google Chrome", "Docs - file_example.com/x - Google Chrome", "Docs - file_example.com/x - Google Chrome"},
      {"Google Chrome", "Issue: github.com/x/y - Google Chrome", "Issue: - Google Chrome"},
      {"Google Chrome", "Mail me@example.com - Google Chrome", "Mail me@example.com - Google Chrome"},
      {"Google Chrome", "Server 10.0.0.1:8080 - Google Chrome", "Server - Google Chrome"},
      {"Google Chrome", "Call [::1]:80/x now - Google Chrome", "Call now - Google Chrome"},
      // Right-to-left text, marks and emoji next to an address.
      {"Firefox", "مرحبا example.com/path عالم - Firefox", "مرحبا عالم - Firefox"},
      {"Firefox", "שלום \u200Fexample.com/x - Firefox", "שלום \u200F - Firefox"},
      // Letters of any script belong to host names.
      {"Firefox", "שלום\u200Fexample.com/x - Firefox", dropped},
      {"Firefox", "🎉example.com/party 🎉 - Firefox", "🎉 🎉 - Firefox"},
      {"Firefox", "Docs - 日本example.com/x - Firefox", "Docs - - Firefox"},
      // Untitled pages and titles left with only a separator.
      {"Google Chrome", " - Google Chrome", dropped},
      {"Google Chrome", "\u2014 Google Chrome", dropped},
      {"Google Chrome", "   ", dropped},
      {"Google Chrome", "", dropped},
      {"Google Chrome", "user@example.com/inbox - Google Chrome", dropped},
  };
  for (const TitleCase& c : cases) {
    SCOPED_TRACE(std::string(c.app) + " | " + c.title);
    EXPECT_EQ(browser_title(c.app, c.title), c.expected);
  }
}

TEST(BrowserTitle, PrivateWindows) {
  const std::pair<std::string_view, bool> cases[] = {
      {"New Tab - Google Chrome (Incognito)", true},
      {"Page - [InPrivate]", true},
      {"Page - Mozilla Firefox Private Browsing", true},
      {"Page - Brave (Private)", true},
      {"Page - Tor (incognito)", true},  // "tor" + " browser" is a browser name
      {"Page — Google Chrome (Инкогнито)", true},
      {"Page – シークレット", true},
      {"Page - inprivate", true},
      {"Page - Microsoft\u200B Edge (InPrivate)", true},
      {"Page -  opera gx   (incógnito) ", true},
      {"Page - private", false},
      {"Page - Brave private", false},
      {"Page - [private]", true},
      {"Page - Foo (incognito)", false},
      {"Page - Google Chrome Helper (Incognito)", false},
      {"Incognito", false},
      {"Incognito - Page", false},
      {"Private browsing tips - Firefox", false},
      {"Page - Firefox (Incognito) extra", false},
  };
  for (const auto& [title, expected] : cases) {
    SCOPED_TRACE(title);
    EXPECT_EQ(is_private_window(title), expected);
  }
}

TEST(BrowserTitle, AddressLikeFirstSegments) {
  const std::pair<std::string_view, bool> cases[] = {
      {"github.com", true},   {"localhost", true},      {"10.0.0.1", true},         {"example.com.", true},
      {"[::1]", true},        {"http://x", true},       {"a.io:8080", true},        {" example.com ", true},
      {"notes.txt", false},   {"main.rs", false},       {"README.MD", false},       {"archive.tar.zip", false},
      {"hello", false},       {"two words.com", false}, {"example.com/a b", false}, {"", false},
      {"über.example", true}, {"a_b.com", false},       {"1.2.3", false},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(is_address_like(text), expected);
  }
}

TEST(BrowserTitle, SegmentsAndInvisibleCharacters) {
  using Pieces = std::vector<std::string_view>;
  EXPECT_EQ(split_title_segments("a - b \u2014 c \u2013 d"), (Pieces{"a", "b", "c", "d"}));
  EXPECT_EQ(split_title_segments("a - - b"), (Pieces{"a", "- b"}));
  EXPECT_EQ(split_title_segments(" - "), (Pieces{"", ""}));
  EXPECT_EQ(split_title_segments("a -b- c"), (Pieces{"a -b- c"}));
  EXPECT_EQ(split_title_segments(""), (Pieces{""}));

  EXPECT_EQ(strip_invisible("a\u200Bb\u200Cc\u200Dd\u200Ee\u200Ff\u2060g\uFEFFh"), "abcdefgh");
  EXPECT_EQ(strip_invisible("keep\u200A\u2061\u00AD"), "keep\u200A\u2061\u00AD");
}

TEST(BrowserTitle, AnyBytesGiveValidUtf8AndNoCrash) {
  const std::string inputs[] = {
      std::string("\xFF\xFE github.com - Google Chrome"),
      std::string("Page \xED\xA0\x80 example.com/x - Google Chrome"),
      std::string("Pa\0ge - Google Chrome", 21),
      std::string("\xE2\x80 - Google Chrome"),
      std::string("\xC0\xAF\xF8\x88\x80\x80\x80"),
  };
  for (const std::string& title : inputs) {
    SCOPED_TRACE(title);
    const std::optional<std::string> out = browser_title("Google Chrome", title);
    if (out) {
      EXPECT_TRUE(is_valid_utf8(*out));
    }
    EXPECT_TRUE(is_valid_utf8(*browser_title("Notepad", title)));
  }
  EXPECT_EQ(browser_title("Google Chrome", std::string("Pa\0ge - Chrome", 14)), std::string("Pa\0ge - Chrome", 14));
}

TEST(BrowserTitle, LongTitles) {
  std::string words;
  while (words.size() < 100000) {
    words += "chapter ünïcode 日本語 notes, ";
  }
  EXPECT_EQ(browser_title("Google Chrome", words + "- Google Chrome"),
            words.substr(0, words.size() - 1) + " - Google Chrome");
  // Addresses far into a long title are found.
  EXPECT_EQ(browser_title("Google Chrome", words + "see example.com/x - Google Chrome"), words + "see - Google Chrome");
  // A hostile title of the size the privacy filter searches ends within the limits, kept or dropped.
  const std::string hostile[] = {std::string(4000, '!'), std::string(4000, 'a') + ".",
                                 std::string(2000, 'a') + std::string(2000, '@')};
  for (const std::string& title : hostile) {
    const std::optional<std::string> out = browser_title("Google Chrome", title + " - Google Chrome");
    if (out) {
      EXPECT_TRUE(is_valid_utf8(*out));
    }
  }
}

}  // namespace
}  // namespace pendulite
