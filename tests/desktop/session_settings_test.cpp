#include "session_settings.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "support/permission_checks.hpp"
#include "support/sandbox.hpp"

namespace pendulite {
namespace {

using test::Sandbox;
using test::ScopedPermissionChecks;

using test::read_file;

class SessionSettingsTest : public ::testing::Test {
protected:
  SessionSettingsTest() {
    session_.settings_path = sandbox_ / "settings.json";
    session_.device_name = "desk";
    session_.tokens = OAuthTokens{"access", "refresh", 1, kDefaultServerClientId, "https://pendulite.io/token", "r"};
  }

  // What is on disk must be exactly what is in memory after every successful change.
  void expect_saved() const {
    EXPECT_EQ(read_file(session_.settings_path), settings_json_text(session_.settings));
    EXPECT_EQ(load_settings(session_.settings_path).value(), session_.settings);
  }

  Sandbox sandbox_;
  Session session_;
};

TEST_F(SessionSettingsTest, ServerUrlIsNormalizedStoredAndSaved) {
  const OAuthTokens tokens = *session_.tokens;

  ASSERT_TRUE(set_server_url(session_, "  https://Tracker.Example:8443/team// "));
  EXPECT_EQ(session_.settings.serverUrl, "https://Tracker.Example:8443/team");
  EXPECT_EQ(session_.settings.oauthClientId, kOtherServerClientId);
  expect_saved();

  // The former default is what the user typed here: no replacement, unlike loading.
  ASSERT_TRUE(set_server_url(session_, "HTTPS://PENDULITE.BRIGHTMAPLELABS.COM/"));
  EXPECT_EQ(session_.settings.serverUrl, "HTTPS://PENDULITE.BRIGHTMAPLELABS.COM");
  EXPECT_EQ(session_.settings.oauthClientId, kOtherServerClientId);

  ASSERT_TRUE(set_server_url(session_, "https://PENDULITE.io"));
  EXPECT_EQ(session_.settings.oauthClientId, kDefaultServerClientId);
  expect_saved();

  session_.settings.oauthClientId = "custom";
  ASSERT_TRUE(set_server_url(session_, "http://tracker.example"));
  EXPECT_EQ(session_.settings.oauthClientId, "custom");
  expect_saved();

  EXPECT_EQ(session_.tokens, tokens);
}

TEST_F(SessionSettingsTest, RejectedServerUrlChangesNothing) {
  const Settings before = session_.settings;
  for (const auto& [input, error] :
       {std::pair{" // ", "server URL is empty"}, std::pair{"tracker.example", "server URL is not http(s)"},
        std::pair{"ftp://tracker.example", "server URL is not http(s)"}}) {
    SCOPED_TRACE(input);
    const auto result = set_server_url(session_, input);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), error);
    EXPECT_EQ(session_.settings, before);
  }
  EXPECT_FALSE(std::filesystem::exists(session_.settings_path));
}

TEST_F(SessionSettingsTest, FlagsAreStoredAndSaved) {
  ASSERT_TRUE(set_private_mode_flag(session_, true));
  EXPECT_TRUE(session_.settings.privateMode);
  expect_saved();
  ASSERT_TRUE(set_capture_paused_flag(session_, true));
  EXPECT_TRUE(session_.settings.capturePaused);
  expect_saved();
  ASSERT_TRUE(set_capture_paused_flag(session_, false));
  ASSERT_TRUE(set_private_mode_flag(session_, false));
  EXPECT_EQ(session_.settings, Settings{});
  expect_saved();
}

TEST_F(SessionSettingsTest, FailedSaveKeepsTheChangeInMemoryAndTheOldFile) {
  ASSERT_TRUE(set_private_mode_flag(session_, false));
  const std::string before = read_file(session_.settings_path);
  std::filesystem::permissions(sandbox_.path(),
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  ScopedPermissionChecks checks;

  const auto private_mode = set_private_mode_flag(session_, true);
  ASSERT_FALSE(private_mode);
  EXPECT_EQ(private_mode.error().text(), "Permission denied: " + session_.settings_path.string());
  EXPECT_TRUE(session_.settings.privateMode);

  const auto paused = set_capture_paused_flag(session_, true);
  ASSERT_FALSE(paused);
  EXPECT_EQ(paused.error().text(), "Permission denied: " + session_.settings_path.string());
  EXPECT_TRUE(session_.settings.capturePaused);

  const auto server = set_server_url(session_, "http://tracker.example/");
  ASSERT_FALSE(server);
  EXPECT_EQ(server.error().text(), "Permission denied: " + session_.settings_path.string());
  EXPECT_EQ(session_.settings.serverUrl, "http://tracker.example");
  EXPECT_EQ(session_.settings.oauthClientId, kOtherServerClientId);

  EXPECT_EQ(read_file(session_.settings_path), before);
}

}  // namespace
}  // namespace pendulite
