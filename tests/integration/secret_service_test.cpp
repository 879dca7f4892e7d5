// The Secret Service credential store against a real gnome-keyring. Run it under
// scripts/with-test-session.sh, which gives it a private session bus with an unlocked keyring.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "linux/secret_service_credential_store.hpp"
#include "support/private_bus.hpp"
#include "support/process.hpp"
#include "support/sandbox.hpp"
#include "support/secret_fixture.hpp"
#include "token_store/file_token_store.hpp"

namespace pendulite {
namespace {

// Set in the child processes of the tests that need a bus of their own.
constexpr const char* kChildMode = "PENDULITE_SECRET_TEST_CHILD";

// Treats an unset and an empty DBUS_SESSION_BUS_ADDRESS alike as no bus, and SetUp skips on it. It
// checks only that an address was given, not that anything answers there: the child runs below set
// it to a path where no bus listens.
bool has_session_bus() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return address != nullptr && *address != '\0';
}

using test::sample_tokens;
using test::test_service;

// Runs the command through the shell and collects all of its standard output, 512 bytes at a time,
// until fread returns 0. If popen fails, the result is empty. The exit status from pclose is
// dropped, so callers judge by the text alone, which is why they append 2>&1 to see errors in it.
std::string run_and_read(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[512];
  while (const auto got = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, got);
  ::pclose(pipe);
  return out;
}

// Each test gets a store under its own test_service() name, so runs cannot see one another's
// items; TearDown then removes both entries these tests write.
class SecretServiceTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (!has_session_bus()) GTEST_SKIP() << "no D-Bus session bus; run under scripts/with-test-session.sh";
  }
  void TearDown() override {
    // The results are ignored: removing an entry that is already gone reports false rather than an
    // error, as the first test shows, so this is harmless after tests that removed their own.
    for (const auto entry : {kTokenKeyEntry, kLegacyTokensEntry}) (void)store_.remove(entry);
  }

  std::string service_ = test_service();
  SecretServiceCredentialStore store_{service_};
};

// Absence is a success, not an error: read yields a value holding nullopt and remove yields false.
// A second write to the same entry replaces the first rather than adding an item.
TEST_F(SecretServiceTest, WritesReadsReplacesAndDeletesEntries) {
  EXPECT_EQ(SecretServiceCredentialStore().service(), kCredentialService);

  auto read = store_.read(kTokenKeyEntry);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_FALSE(read->has_value());
  auto removed = store_.remove(kTokenKeyEntry);
  ASSERT_TRUE(removed.has_value()) << removed.error();
  EXPECT_FALSE(*removed);

  ASSERT_TRUE(store_.write(kTokenKeyEntry, "first").has_value());
  ASSERT_TRUE(store_.write(kTokenKeyEntry, "second").has_value());
  // A non-ASCII character, escaped quotes and a newline, so the round trip must keep the secret
  // byte for byte.
  const std::string json = R"({"accessToken":"ä \"quoted\"\n"})";
  ASSERT_TRUE(store_.write(kLegacyTokensEntry, json).has_value());

  EXPECT_EQ(store_.read(kTokenKeyEntry).value(), "second");
  EXPECT_EQ(store_.read(kLegacyTokensEntry).value(), json);
  // Another service's entry of the same name is another item.
  SecretServiceCredentialStore other(test_service());
  // Items are told apart by service as well as entry name, so a store with another service name
  // finds nothing here.
  EXPECT_FALSE(other.read(kTokenKeyEntry).value().has_value());

  EXPECT_TRUE(store_.remove(kTokenKeyEntry).value());
  EXPECT_FALSE(store_.read(kTokenKeyEntry).value().has_value());
  EXPECT_EQ(store_.read(kLegacyTokensEntry).value(), json);
  // remove reports whether an item was there, so a second removal of the same entry gives false.
  EXPECT_FALSE(store_.remove(kTokenKeyEntry).value());
}

TEST_F(SecretServiceTest, ItemsCarryTheSchemaAndAttributesOtherClientsSee) {
  ASSERT_TRUE(store_.write(kTokenKeyEntry, "c2VjcmV0").has_value());
  // Goes through secret-tool, another client of the same keyring, so the schema and attributes are
  // checked as stored rather than through this store's own read.
  const auto listing = run_and_read("secret-tool search --all service " + service_ + " entry oauth-key 2>&1");
  EXPECT_NE(listing.find("schema = " + service_ + "\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find("attribute.service = " + service_ + "\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find("attribute.entry = oauth-key\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find("secret = c2VjcmV0\n"), std::string::npos) << listing;
}

TEST_F(SecretServiceTest, FileTokenStoreKeepsItsKeyInTheKeyring) {
  test::Sandbox sandbox;
  TokenKeyCache cache;
  FileTokenStore store(sandbox / "tokens", store_, cache);
  ASSERT_TRUE(store.save_tokens(sample_tokens()).has_value());
  const auto key = store_.read(kTokenKeyEntry).value();
  ASSERT_TRUE(key.has_value());
  // The key is stored as a 44-character string; only its length is checked here, not its content.
  EXPECT_EQ(key->size(), 44U);

  // A new, empty cache, as after a restart, so that the key this store uses cannot come from the
  // first store's cache.
  TokenKeyCache fresh_cache;
  FileTokenStore restarted(sandbox / "tokens", store_, fresh_cache);
  const auto loaded = restarted.load_tokens();
  ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
  EXPECT_EQ(loaded->value(), sample_tokens());

  // Clearing removes both the keyring entry and the token file, as the next two checks show.
  ASSERT_TRUE(restarted.clear_tokens().has_value());
  EXPECT_FALSE(store_.read(kTokenKeyEntry).value().has_value());
  EXPECT_FALSE(std::filesystem::exists(sandbox / "tokens"));
}

// libsecret and GDBus keep one session-bus connection per process, so each bus under test gets a
// child process of this executable that runs just this test in child mode.
int run_child(const std::string& bus_address) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  // The child runs only the SecretServiceWithoutService tests, and finds kChildMode set, so it
  // performs the checks instead of starting buses of its own.
  test::Process child({.argv = {self, "--gtest_filter=SecretServiceWithoutService.*"},
                       .environment = test::environment_with(
                           {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY"},
                           {"DBUS_SESSION_BUS_ADDRESS=" + bus_address, std::string(kChildMode) + "=1"})});
  // Exit status 0 means every test passed in the child. A child that gives no status within five
  // minutes counts as -1, so the parent's check fails.
  return child.wait_exit(std::chrono::minutes(5)).value_or(-1);
}

// Without a Secret Service, reads and removals succeed and find nothing, while writes fail with
// text that starts with kCredentialNoAccess. The token store built on it then loads as signed out,
// and its save fails with exactly the write's text, leaving no file.
void expect_nothing_found_and_writes_refused() {
  SecretServiceCredentialStore credentials(test_service());
  const auto read = credentials.read(kTokenKeyEntry);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_FALSE(read->has_value());
  const auto removed = credentials.remove(kLegacyTokensEntry);
  ASSERT_TRUE(removed.has_value()) << removed.error();
  EXPECT_FALSE(*removed);
  const auto written = credentials.write(kTokenKeyEntry, "c2VjcmV0");
  ASSERT_FALSE(written.has_value());
  EXPECT_TRUE(written.error().starts_with(kCredentialNoAccess)) << written.error();
  EXPECT_NE(written.error().find("no Secret Service"), std::string::npos) << written.error();

  // The token store then starts signed out and cannot save, with that text.
  test::Sandbox sandbox;
  TokenKeyCache cache;
  FileTokenStore store(sandbox / "tokens", credentials, cache);
  const auto loaded = store.load_tokens();
  ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
  EXPECT_FALSE(loaded->has_value());
  const auto saved = store.save_tokens(sample_tokens());
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().text(), written.error());
  EXPECT_FALSE(std::filesystem::exists(sandbox / "tokens"));
}

// The same test plays two roles. In the parent it makes each situation and runs itself as a child;
// in the child, marked by kChildMode, it runs the checks against whatever bus it was given.
TEST(SecretServiceWithoutService, ReadsAndDeletesFindNothingWritesFail) {
  if (std::getenv(kChildMode) != nullptr) {
    expect_nothing_found_and_writes_refused();
    return;
  }
  test::Sandbox sandbox;
  {
    // A bus on which nobody provides, or could be started to provide, org.freedesktop.secrets.
    test::PrivateBus bus;
    ASSERT_TRUE(bus.started()) << "dbus-daemon did not start";
    SCOPED_TRACE("a session bus without a Secret Service");
    EXPECT_EQ(run_child(bus.address()), 0);
  }
  SCOPED_TRACE("no session bus at all");
  // This path inside the sandbox is never created, so any connection to it fails; this is the case
  // with no session bus at all.
  EXPECT_EQ(run_child("unix:path=" + (sandbox / "no-bus-here").string()), 0);
}

}  // namespace
}  // namespace pendulite
