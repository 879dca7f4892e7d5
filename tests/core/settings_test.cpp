/*
 * Tests load_settings, save_settings, normalize_server_url and resolve_client_id, which read,
 * correct, validate and write the JSON settings file. Loading is strict about JSON syntax, types,
 * duplicate keys and UTF-8, never writes the file, and corrects a few values: the server URL loses
 * surrounding white space and trailing slashes, and a blank or built-in client identifier follows
 * the server. Saving writes a fixed layout, creates missing folders and replaces the file whole,
 * and it leaves the old file as it was when it fails. Each fixture test works in a fresh sandbox
 * directory.
 */
#include "settings/settings.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>

#include "support/permission_checks.hpp"
#include "support/sandbox.hpp"

namespace pendulite {
namespace {

using test::Sandbox;
using test::ScopedPermissionChecks;

// Binary mode keeps the bytes exact, with no line-ending translation, and the whole view is
// written, including any embedded NUL.
void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

using test::read_file;

// Starts from the defaults and applies one change, so each expected value shows only where it
// differs from Settings{}.
Settings defaults_with(const std::function<void(Settings&)>& change) {
  Settings settings;
  change(settings);
  return settings;
}

class SettingsFileTest : public ::testing::Test {
protected:
  Sandbox sandbox_;
  // Declared after sandbox_, so the sandbox exists when this path is built from it.
  std::filesystem::path path_ = sandbox_ / "settings.json";
};

// Loading a missing file, or one under a missing folder, returns the defaults and leaves the
// sandbox empty: no file or folder is created.
TEST_F(SettingsFileTest, MissingFileGivesTheDefaultsAndCreatesNothing) {
  EXPECT_EQ(load_settings(path_).value(), Settings{});
  EXPECT_EQ(load_settings(sandbox_ / "absent" / "settings.json").value(), Settings{});
  EXPECT_TRUE(std::filesystem::is_empty(sandbox_.path()));
}

struct LoadCase {
  std::string_view name;
  std::string_view file;
  Settings expected;
};

// Each case writes the file, loads it, compares the result with the expected settings and checks
// that the bytes on disk did not change. The rows show that unknown keys are skipped whatever
// their value, that keys are matched case-sensitively, that client identifiers are trimmed of
// Unicode white space while shortcuts are replaced only when blank, and that a non-default server
// with a blank or built-in identifier gets kOtherServerClientId.
TEST_F(SettingsFileTest, LoadsAndCorrectsWhatTheFileSays) {
  const LoadCase cases[] = {
      {"empty object", "{}", Settings{}},
      {"white space around the object", " \r\n\t{}\n\n", Settings{}},
      {"another server takes the other client identifier", R"({"serverUrl": "http://tracker.example"})",
       defaults_with([](Settings& s) {
         s.serverUrl = "http://tracker.example";
         s.oauthClientId = kOtherServerClientId;
       })},
      {"unknown keys of any kind are skipped",
       R"({"theme": null, "x": {"a": 1, "a": 2}, "y": [1, "z", {}], "Autostart": 7, "autostart": false})",
       defaults_with([](Settings& s) { s.autostart = false; })},
      {"server URL loses white space and trailing slashes only",
       R"({"serverUrl": "  HTTPS://Tracker.Example:8443/Team/A///  "})", defaults_with([](Settings& s) {
         s.serverUrl = "HTTPS://Tracker.Example:8443/Team/A";
         s.oauthClientId = kOtherServerClientId;
       })},
      {"former default server in upper case becomes the default",
       R"({"serverUrl": "HTTPS://PENDULITE.BRIGHTMAPLELABS.COM/", "oauthClientId": "Hn3wZc8YfJ5uGe1A"})", Settings{}},
      {"default server in another case keeps its spelling and client",
       R"({"serverUrl": "https://Pendulite.IO", "oauthClientId": ""})",
       defaults_with([](Settings& s) { s.serverUrl = "https://Pendulite.IO"; })},
      {"empty client identifier follows the server", R"({"serverUrl": "https://other.example", "oauthClientId": " "})",
       defaults_with([](Settings& s) {
         s.serverUrl = "https://other.example";
         s.oauthClientId = kOtherServerClientId;
       })},
      {"other-server identifier on the default server", R"({"oauthClientId": "Hn3wZc8YfJ5uGe1A"})", Settings{}},
      {"a custom identifier survives, trimmed", R"({"oauthClientId": "\u3000 my-client\t"})",
       defaults_with([](Settings& s) { s.oauthClientId = "my-client"; })},
      {"a built-in identifier in another case is a custom one", R"({"oauthClientId": "xq7plm2vdr9skt4b"})",
       defaults_with([](Settings& s) { s.oauthClientId = "xq7plm2vdr9skt4b"; })},
      {"blank shortcuts take their defaults, others stay untrimmed", R"({"hotkey": "   ", "pauseHotkey": " Alt+P "})",
       defaults_with([](Settings& s) { s.pauseHotkey = " Alt+P "; })},
      {"blank pause shortcut", R"({"hotkey": "Ctrl+K", "pauseHotkey": "\u00a0"})",
       defaults_with([](Settings& s) { s.hotkey = "Ctrl+K"; })},
      {"every key", R"({
  "serverUrl": "http://127.0.0.1:8080",
  "oauthClientId": "custom",
  "hotkey": "Ctrl+Alt+T",
  "pauseHotkey": "Ctrl+Alt+P",
  "autostart": false,
  "capturePaused": true,
  "privateMode": true,
  "extraDeniedApps": ["Signal", "Bank\u00e9 \"Pro\""],
  "extraDeniedTitles": ["(?i)salary", "\ud83d\ude00"]
})",
       Settings{"http://127.0.0.1:8080",
                "custom",
                "Ctrl+Alt+T",
                "Ctrl+Alt+P",
                false,
                true,
                true,
                {"Signal", "Bank\u00e9 \"Pro\""},
                {"(?i)salary", "\U0001F600"}}},
  };
  for (const auto& [name, file, expected] : cases) {
    SCOPED_TRACE(name);
    write_file(path_, file);
    const auto loaded = load_settings(path_);
    ASSERT_TRUE(loaded) << loaded.error().text();
    EXPECT_EQ(*loaded, expected);
    EXPECT_EQ(read_file(path_), file) << "loading must never write";
  }
}

struct DamagedCase {
  std::string_view name;
  std::string file;
  std::string_view error;
};

TEST_F(SettingsFileTest, DamagedFilesGiveTheirErrorAndStayUntouched) {
  constexpr std::string_view kNotJson = "settings file is not JSON";
  constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";
  const DamagedCase cases[] = {
      {"null value", R"({"autostart": null})", kNotJson},
      {"known key twice", R"({"serverUrl": "https://a.example", "serverUrl": "https://b.example"})", kNotJson},
      {"unknown key twice", R"({"theme": 1, "theme": 1})", kNotJson},
      {"text after the closing brace", "{} x", kNotJson},
      {"a second object", "{}{}", kNotJson},
      {"empty file", "", kNotJson},
      {"white space only", " \n", kNotJson},
      {"cut short", R"({"autostart": tr)", kNotJson},
      {"array instead of an object", "[]", kNotJson},
      {"null document", "null", kNotJson},
      {"string for a boolean", R"({"autostart": "true"})", kNotJson},
      {"number for a string", R"({"serverUrl": 5})", kNotJson},
      {"string for a list", R"({"extraDeniedApps": "Signal"})", kNotJson},
      {"number in a list", R"({"extraDeniedApps": ["Signal", 1]})", kNotJson},
      {"null in a list", R"({"extraDeniedTitles": [null]})", kNotJson},
      {"trailing comma", R"({"autostart": true,})", kNotJson},
      {"comment", "// mine\n{}", kNotJson},
      {"single quotes", "{'autostart': true}", kNotJson},
      {"byte-order mark", "\xEF\xBB\xBF{}", kNotJson},
      {"lone surrogate escape", R"({"hotkey": "\ud800"})", kNotJson},
      {"raw control character in a string", "{\"hotkey\": \"a\x01\"}", kNotJson},
      {"invalid UTF-8 in a string", "{\"hotkey\": \"\xFF\"}", kNotUtf8},
      {"UTF-8 surrogate", "{\"hotkey\": \"\xED\xA0\x80\"}", kNotUtf8},
      {"overlong UTF-8", "{\"hotkey\": \"\xC0\xAF\"}", kNotUtf8},
      {"invalid UTF-8 outside any string", "{}\xFE", kNotUtf8},
      {"empty server URL", R"({"serverUrl": ""})", "server URL is empty"},
      {"server URL of slashes", R"({"serverUrl": " /// "})", "server URL is empty"},
      {"server URL without a scheme", R"({"serverUrl": "tracker.example"})", "server URL is not http(s)"},
      {"server URL of another scheme", R"({"serverUrl": "ftp://tracker.example"})", "server URL is not http(s)"},
  };
  for (const auto& [name, file, error] : cases) {
    SCOPED_TRACE(name);
    write_file(path_, file);
    const auto loaded = load_settings(path_);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().text(), error);
    EXPECT_EQ(read_file(path_), file);
  }
}

// A folder at the settings path and a file with no permission bits both fail, and the error text
// names the path.
TEST_F(SettingsFileTest, UnreadableFileGivesTheSystemsText) {
  std::filesystem::create_directory(path_);
  const auto folder = load_settings(path_);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().kind(), SettingsError::Kind::Io);
  EXPECT_EQ(folder.error().text(), "settings file is not a regular file: " + path_.string());

  const auto file = sandbox_ / "locked.json";
  write_file(file, "{}");
  // perms::none clears every permission bit, so reading is refused unless the system skips the
  // check.
  std::filesystem::permissions(file, std::filesystem::perms::none);
  ScopedPermissionChecks checks;
  const auto locked = load_settings(file);
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().text(), "Permission denied: " + file.string());
}

// The regular-file check comes before any reading, so neither a FIFO nor a link to /dev/zero is
// opened for reading.
TEST_F(SettingsFileTest, OnlyARegularFileOfAtMostOneMegabyteIsRead) {
#ifndef _WIN32
  // A FIFO would hang the start for ever, a link to /dev/zero would never end.
  ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
  EXPECT_EQ(load_settings(path_).error().text(), "settings file is not a regular file: " + path_.string());
  std::filesystem::remove(path_);
  std::filesystem::create_symlink("/dev/zero", path_);
  EXPECT_EQ(load_settings(path_).error().text(), "settings file is not a regular file: " + path_.string());
  std::filesystem::remove(path_);
#endif

  // Here 1 MB means a decimal million bytes: this file is 1,000,002 bytes and is refused, and the
  // next one is exactly 1,000,000 bytes and is read.
  write_file(path_, "{" + std::string(1'000'000, ' ') + "}");
  EXPECT_EQ(load_settings(path_).error().text(), "settings file is larger than 1 MB: " + path_.string());
  write_file(path_, "{" + std::string(1'000'000 - 2, ' ') + "}");
  EXPECT_TRUE(load_settings(path_).has_value());

  // JSON has no raw NUL: what follows one is not ignored.
  write_file(path_, std::string("{}\0garbage", 10));
  EXPECT_EQ(load_settings(path_).error().text(), "settings file is not JSON");
  write_file(path_, std::string("{\"hotkey\": \"a\0b\"}", 17));
  EXPECT_EQ(load_settings(path_).error().text(), "settings file is not JSON");
}

// The file is left with read bits only. The save must fail with Permission denied, keep the file's
// text and keep its mode, and this has to hold even for root, so the refusal comes from the file's
// mode bits rather than from the system refusing the write.
TEST_F(SettingsFileTest, AReadOnlySettingsFileIsNotReplaced) {
  write_file(path_, "{}\n");
  std::filesystem::permissions(path_, std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
  Settings changed;
  changed.privateMode = true;
  // Whoever runs the test, root included: the file's mode says no.
  const auto saved = save_settings(path_, changed);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().text(), "Permission denied: " + path_.string());
  EXPECT_EQ(read_file(path_), "{}\n");
  EXPECT_EQ(std::filesystem::status(path_).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
}

// The layout is fixed: two-space indent, keys in a set order, an empty list as [], otherwise one
// element per line, and a final newline.
TEST_F(SettingsFileTest, SavesTheExactLayout) {
  ASSERT_TRUE(save_settings(path_, Settings{}));
  EXPECT_EQ(read_file(path_),
            "{\n"
            "  \"serverUrl\": \"https://pendulite.io\",\n"
            "  \"oauthClientId\": \"Xq7pLm2VdR9sKt4B\",\n"
            "  \"hotkey\": \"CommandOrControl+Shift+S\",\n"
            "  \"pauseHotkey\": \"CommandOrControl+Shift+P\",\n"
            "  \"autostart\": true,\n"
            "  \"capturePaused\": false,\n"
            "  \"privateMode\": false,\n"
            "  \"extraDeniedApps\": [],\n"
            "  \"extraDeniedTitles\": []\n"
            "}\n");

  const Settings unusual{"http://[::1]:8080/a?b",
                         "id\"\\/",
                         "Ctrl+\t\n\r\b\f",
                         "\x01\x1f\x7f",
                         false,
                         true,
                         true,
                         {"Signal", "Bank\u00e9", "\U0001F600"},
                         {"(?i)pay\\s*slip"}};
  ASSERT_TRUE(save_settings(path_, unusual));
  EXPECT_EQ(read_file(path_),
            "{\n"
            "  \"serverUrl\": \"http://[::1]:8080/a?b\",\n"
            "  \"oauthClientId\": \"id\\\"\\\\/\",\n"
            "  \"hotkey\": \"Ctrl+\\t\\n\\r\\b\\f\",\n"
            "  \"pauseHotkey\": \"\\u0001\\u001f\x7f\",\n"
            "  \"autostart\": false,\n"
            "  \"capturePaused\": true,\n"
            "  \"privateMode\": true,\n"
            "  \"extraDeniedApps\": [\n"
            "    \"Signal\",\n"
            "    \"Bank\u00e9\",\n"
            "    \"\U0001F600\"\n"
            "  ],\n"
            "  \"extraDeniedTitles\": [\n"
            "    \"(?i)pay\\\\s*slip\"\n"
            "  ]\n"
            "}\n");
  EXPECT_EQ(load_settings(path_).value(), unusual);
}

TEST_F(SettingsFileTest, SaveCreatesMissingFolders) {
  // Folders a and b do not exist yet; the save must create both before it writes.
  const auto nested = sandbox_ / "a" / "b" / "settings.json";
  ASSERT_TRUE(save_settings(nested, Settings{}));
  EXPECT_EQ(load_settings(nested).value(), Settings{});
}

// With the sandbox folder read-only and executable, nothing can be created or replaced in it, so
// the save fails with Permission denied and the old file keeps its bytes.
TEST_F(SettingsFileTest, FailedSaveKeepsTheOldFile) {
  ASSERT_TRUE(save_settings(path_, Settings{}));
  const std::string before = read_file(path_);
  std::filesystem::permissions(sandbox_.path(),
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  Settings changed;
  changed.privateMode = true;
  {
    ScopedPermissionChecks checks;
    const auto saved = save_settings(path_, changed);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind(), SettingsError::Kind::Io);
    EXPECT_EQ(saved.error().text(), "Permission denied: " + path_.string());
  }
  EXPECT_EQ(read_file(path_), before);

  // The parent of this path is a regular file, which no folder creation can get around; only the
  // kind and a non-empty text are checked, because the wording is not pinned down.
  const auto under_a_file = path_ / "settings.json";
  const auto blocked = save_settings(under_a_file, changed);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().kind(), SettingsError::Kind::Io);
  EXPECT_FALSE(blocked.error().text().empty());
}

// The old file is 4098 bytes, longer than the new text, and has owner read and write only. After
// the save it holds exactly settings_json_text(Settings{}), keeps that mode and is the only entry
// in the folder.
TEST_F(SettingsFileTest, SaveReplacesTheFileWhole) {
  // A longer old file must not leave its tail behind, nor a temporary file its name.
  write_file(path_, std::string(4096, ' ') + "{}");
  std::filesystem::permissions(path_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::replace);
  ASSERT_TRUE(save_settings(path_, Settings{}));
  EXPECT_EQ(read_file(path_), settings_json_text(Settings{}));
  EXPECT_EQ(std::filesystem::status(path_).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(sandbox_.path()), {}), 1);

  // A settings.json that is a link stays a link; the file it points to gets the text.
  const auto real = sandbox_ / "real.json";
  const auto link = sandbox_ / "linked.json";
  write_file(real, "{}");
  std::filesystem::create_symlink(real, link);
  Settings changed;
  changed.capturePaused = true;
  // Saving through the link writes the target's text and leaves linked.json a symlink.
  ASSERT_TRUE(save_settings(link, changed));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(load_settings(real).value(), changed);
}

struct ServerUrlCase {
  std::string_view input;
  std::string_view result;  // the stored text, or the error's text
};

// Rows pair an input with its stored text or error text. Normalising trims Unicode white space
// such as U+3000 and U+00A0 and any trailing slashes, but keeps letter case, query text, ports and
// non-ASCII hosts, and it accepts "http:tracker.example" as typed. A bad port, a bad IPv4 octet,
// an unclosed bracket, a space or a zero-width joiner in the host makes the URL not http(s).
TEST(ServerUrlTest, NormalizesAsTyped) {
  const ServerUrlCase cases[] = {
      {"https://pendulite.io", "https://pendulite.io"},
      {" \t https://Tracker.Example:8443/Team?x=1/// \n", "https://Tracker.Example:8443/Team?x=1"},
      {"\u3000http://tracker.example/\u00a0", "http://tracker.example"},
      {"HTTP://[::1]:80/", "HTTP://[::1]:80"},
      {"http://127.1", "http://127.1"},
      {"http://bücher.de/", "http://bücher.de"},
      {"HTTPS://PENDULITE.BRIGHTMAPLELABS.COM", "HTTPS://PENDULITE.BRIGHTMAPLELABS.COM"},
      {"http:tracker.example", "http:tracker.example"},
      {"", "server URL is empty"},
      {"    ", "server URL is empty"},
      {"///", "server URL is empty"},
      {" / / ", "server URL is empty"},
      {"tracker.example", "server URL is not http(s)"},
      {"//tracker.example", "server URL is not http(s)"},
      {"ftp://tracker.example", "server URL is not http(s)"},
      {"ws://tracker.example", "server URL is not http(s)"},
      {"file:///srv/x", "server URL is not http(s)"},
      {"mailto:team@tracker.example", "server URL is not http(s)"},
      {"http://", "server URL is not http(s)"},
      {"https://tracker example", "server URL is not http(s)"},
      {"https://tracker.example:65536", "server URL is not http(s)"},
      {"https://1.2.3.256", "server URL is not http(s)"},
      {"https://[::1", "server URL is not http(s)"},
      {"https://a\u200Db.example", "server URL is not http(s)"},
  };
  for (const auto& [input, result] : cases) {
    SCOPED_TRACE(input);
    const auto normalized = normalize_server_url(input);
    // One comparison covers both outcomes: the normalised text on success, otherwise the error's
    // text.
    EXPECT_EQ(normalized ? *normalized : normalized.error().text(), result);
    if (normalized) {
      EXPECT_EQ(normalize_server_url(*normalized), normalized) << "a normalised URL normalises to itself";
    }
  }
}

// White space and slashes mixed at the end are all removed in one pass, as with "/ \t/\n" after
// the host, so a second normalisation finds nothing more to strip.
TEST(ServerUrlTest, NormalisingTwiceChangesNothing) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"http://x /", "http://x"},
      {"http://x/ / ", "http://x"},
      {"https://tracker.example/ \t/\n", "https://tracker.example"},
  };
  for (const auto& [input, result] : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(normalize_server_url(input).value(), result);
    EXPECT_EQ(normalize_server_url(result).value(), result);
  }
}

struct ClientIdCase {
  std::string_view current;
  std::string_view server;
  std::string_view expected;
};

// A blank or built-in identifier is replaced by the one for the server: kDefaultServerClientId
// only when the server is the default URL in any letter case, kOtherServerClientId otherwise, so
// even an explicit :443 or a path counts as another server. Built-in identifiers are recognised
// after trimming, and any other identifier is kept, trimmed.
TEST(ClientIdTest, BuiltInIdentifiersFollowTheServer) {
  const ClientIdCase cases[] = {
      {"", "https://pendulite.io", kDefaultServerClientId},
      {"  ", "HTTPS://PENDULITE.IO", kDefaultServerClientId},
      {kOtherServerClientId, "https://pendulite.io", kDefaultServerClientId},
      {kDefaultServerClientId, "https://pendulite.io:443", kOtherServerClientId},
      {kDefaultServerClientId, "https://pendulite.io/api", kOtherServerClientId},
      {"", "http://tracker.example", kOtherServerClientId},
      {" Xq7pLm2VdR9sKt4B ", "http://tracker.example", kOtherServerClientId},
      {" mine ", "https://pendulite.io", "mine"},
      {"mine", "http://tracker.example", "mine"},
  };
  for (const auto& [current, server, expected] : cases) {
    SCOPED_TRACE(std::string(current) + " @ " + std::string(server));
    EXPECT_EQ(resolve_client_id(current, server), expected);
  }
}

}  // namespace
}  // namespace pendulite
