// The agent against a gnome-keyring whose collection is locked, then unlocked with its password.
// Each test runs in a child process of this executable whose session bus is a private one with a
// keyring of its own, so that locking it never disturbs other tests.
#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "desktop_state.hpp"
#include "fake/fake_event_loop.hpp"
#include "fake/fake_main_window.hpp"
#include "fake/fake_system_info.hpp"
#include "fake/fake_url_opener.hpp"
#include "linux/secret_service_credential_store.hpp"
#include "session_open.hpp"
#include "startup.hpp"
#include "support/private_bus.hpp"
#include "support/process.hpp"
#include "support/sandbox.hpp"
#include "support/secret_fixture.hpp"
#include "token_lifecycle.hpp"
#include "token_store/file_token_store.hpp"

namespace pendulite {
namespace {

using namespace std::chrono_literals;

using test::sample_tokens;
using test::test_service;

constexpr const char* kChildMode = "PENDULITE_LOCKED_KEYRING_CHILD";
constexpr const char* kPassword = "pendulite-locked-test";
constexpr const char* kCollection = "/org/freedesktop/secrets/collection/login";

// A private session bus (no service activation, so no unlock prompt can ever be shown) with a
// gnome-keyring of its own, unlocked with kPassword.
class PrivateKeyring {
public:
  explicit PrivateKeyring(const test::Sandbox& sandbox) {
    if (!bus_.started()) return;
    std::filesystem::create_directories(sandbox / "keyring-data");
    std::filesystem::create_directories(sandbox / "keyring-run");
    std::filesystem::permissions(sandbox / "keyring-run", std::filesystem::perms::owner_all);
    // --unlock reads the password from standard input.
    std::ofstream(sandbox / "keyring-password") << kPassword;
    keyring_ = test::Process(
        {.argv = {"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
         .environment = test::environment_with(
             {"DBUS_SESSION_BUS_ADDRESS", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"},
             {"DBUS_SESSION_BUS_ADDRESS=" + address(), "XDG_DATA_HOME=" + (sandbox / "keyring-data").string(),
              "XDG_RUNTIME_DIR=" + (sandbox / "keyring-run").string()}),
         .stderr_file = "/dev/null",
         .stdin_file = sandbox / "keyring-password"});

    GError* error = nullptr;
    connection_ = g_dbus_connection_new_for_address_sync(
        address().c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_clear_error(&error);
    if (connection_ != nullptr) test::wait_until([this] { return collection_exists(); }, 30s);
  }
  ~PrivateKeyring() {
    if (connection_ != nullptr) g_object_unref(connection_);
    keyring_.signal(SIGTERM);
    (void)keyring_.wait_exit();
  }
  PrivateKeyring(const PrivateKeyring&) = delete;
  PrivateKeyring& operator=(const PrivateKeyring&) = delete;

  [[nodiscard]] std::string address() const { return bus_.address(); }
  [[nodiscard]] bool started() const { return connection_ != nullptr && collection_exists(); }

private:
  bool collection_exists() const {
    GVariant* result = g_dbus_connection_call_sync(connection_, "org.freedesktop.secrets", kCollection,
                                                   "org.freedesktop.DBus.Properties", "Get",
                                                   g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"),
                                                   nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (result == nullptr) return false;
    g_variant_unref(result);
    return true;
  }
  test::PrivateBus bus_;
  test::Process keyring_;
  GDBusConnection* connection_ = nullptr;
};

// Runs the named test of this executable again, as a child whose session bus is the keyring's.
// The child locks and unlocks through PENDULITE_LOCKED_KEYRING_CHILD, the bus address.
int run_in_child(const std::string& test_name, const PrivateKeyring& keyring) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  test::Process child({.argv = {self, "--gtest_filter=" + test_name},
                       .environment = test::environment_with(
                           {"DBUS_SESSION_BUS_ADDRESS"},
                           {"DBUS_SESSION_BUS_ADDRESS=" + keyring.address(), std::string(kChildMode) + "=1"})});
  return child.wait_exit(std::chrono::minutes(5)).value_or(-1);
}

// In the parent: a keyring for the test, and the test's body run in a child against it. In the
// child: true, and the body goes on.
bool in_child_with_keyring(const std::string& test_name) {
  if (std::getenv(kChildMode) != nullptr) return true;
  test::Sandbox sandbox;
  PrivateKeyring keyring(sandbox);
  if (!keyring.started()) {
    ADD_FAILURE() << "no private gnome-keyring could be started";
    return false;
  }
  EXPECT_EQ(run_in_child(test_name, keyring), 0) << "the test failed in its child process";
  return false;
}

// The child's handle on its keyring, by the bus address it was given.
class ChildKeyring {
public:
  ChildKeyring() {
    GError* error = nullptr;
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    connection_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_clear_error(&error);
  }
  ~ChildKeyring() {
    if (connection_ != nullptr) g_object_unref(connection_);
  }
  ChildKeyring(const ChildKeyring&) = delete;
  ChildKeyring& operator=(const ChildKeyring&) = delete;

  // The Secret Service's own Lock method: no password needed.
  bool lock() {
    return call("org.freedesktop.Secret.Service", "Lock", g_variant_new("(@ao)", g_variant_new_objv(&kCollection, 1)));
  }
  // The password, through gnome-keyring's interface for that (a plain session carries it).
  bool unlock(const char* password) {
    GVariant* opened = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
        "OpenSession", g_variant_new("(sv)", "plain", g_variant_new_string("")), G_VARIANT_TYPE("(vo)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (opened == nullptr) return false;
    GVariant* output = nullptr;
    const char* session = nullptr;
    g_variant_get(opened, "(v&o)", &output, &session);
    GVariant* secret =
        g_variant_new("(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
                      g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password, std::strlen(password), 1), "text/plain");
    const bool done = call("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
                           g_variant_new("(o@(oayays))", kCollection, secret));
    g_variant_unref(output);
    g_variant_unref(opened);
    return done;
  }

private:
  bool call(const char* interface, const char* method, GVariant* args) {
    GVariant* result =
        g_dbus_connection_call_sync(connection_, "org.freedesktop.secrets", "/org/freedesktop/secrets", interface,
                                    method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (result == nullptr) return false;
    g_variant_unref(result);
    return true;
  }
  GDBusConnection* connection_ = nullptr;
};

TEST(LockedKeyring, RemovingALockedEntryFailsAndLeavesIt) {
  if (!in_child_with_keyring("LockedKeyring.RemovingALockedEntryFailsAndLeavesIt")) return;
  SecretServiceCredentialStore store(test_service());
  ChildKeyring keyring;
  test::Sandbox sandbox;
  TokenKeyCache cache;
  FileTokenStore tokens(sandbox / "tokens", store, cache);
  ASSERT_TRUE(tokens.save_tokens(sample_tokens()).has_value());
  ASSERT_TRUE(store.write(kLegacyTokensEntry, "{}").has_value());
  ASSERT_TRUE(keyring.lock());

  EXPECT_TRUE(store.is_locked(kTokenKeyEntry));
  for (const auto entry : {kTokenKeyEntry, kLegacyTokensEntry}) {
    SCOPED_TRACE(entry);
    const auto removed = store.remove(entry);
    ASSERT_FALSE(removed.has_value());
    EXPECT_EQ(removed.error(),
              std::string(kCredentialNoAccess) + "the keyring holding \"" + std::string(entry) + "\" is locked");
    // Reading says the same, without waiting on a prompt.
    EXPECT_EQ(store.read(entry).error(), removed.error());
  }
  // So the token store's clear reports the failure too.
  const auto cleared = tokens.clear_tokens();
  ASSERT_FALSE(cleared.has_value());
  EXPECT_NE(cleared.error().text().find("is locked"), std::string::npos) << cleared.error().text();

  ASSERT_TRUE(keyring.unlock(kPassword));
  EXPECT_FALSE(store.is_locked(kTokenKeyEntry));
  EXPECT_TRUE(store.read(kTokenKeyEntry).value().has_value());
  EXPECT_TRUE(store.remove(kTokenKeyEntry).value());
  EXPECT_TRUE(store.remove(kLegacyTokensEntry).value());
  EXPECT_FALSE(store.remove(kTokenKeyEntry).value());
}

// Start-up with the agent's real entries behind a locked collection: run on the agent's own
// pieces (its data folder, token store and Secret Service entries), the rest faked.
class LockedStartup {
public:
  LockedStartup() { system_.data = sandbox_ / "data"; }

  [[nodiscard]] std::filesystem::path tokens_file() const { return sandbox_ / "data" / "tokens"; }
  // Signed in once, in an earlier run of the agent.
  void sign_in_earlier() {
    TokenKeyCache cache;
    std::filesystem::create_directories(sandbox_ / "data");
    ASSERT_TRUE(FileTokenStore(tokens_file(), credentials_, cache).save_tokens(sample_tokens()).has_value());
  }
  std::expected<std::shared_ptr<AppState>, std::string> start() { return run_setup(platform_.handle, platform_); }
  // Runs the main context, as the agent's event loop would, until the condition holds.
  static bool run_until(const std::function<bool()>& condition) {
    return test::wait_until(
        [&] {
          while (g_main_context_iteration(nullptr, FALSE)) {
          }
          return condition();
        },
        60s);
  }

  test::Sandbox sandbox_;
  SecretServiceCredentialStore credentials_;
  ChildKeyring keyring_;
  FakeEventLoop loop_;
  FakeMainWindow window_;
  FakeUrlOpener browser_;
  FakeSystemInfo system_;
  SystemClock clock_;
  Platform platform_{
      loop_, window_, browser_, system_, clock_, credentials_, [] { return std::shared_ptr<HttpClient>(); }};
};

TEST(LockedKeyring, StartsWithoutTheTokensAndLoadsThemOnceUnlocked) {
  if (!in_child_with_keyring("LockedKeyring.StartsWithoutTheTokensAndLoadsThemOnceUnlocked")) return;
  LockedStartup agent;
  agent.sign_in_earlier();
  const std::string file_before = test::read_file(agent.tokens_file());
  const auto written_before = std::filesystem::last_write_time(agent.tokens_file());
  const std::string key_before = agent.credentials_.read(kTokenKeyEntry).value().value();
  ASSERT_TRUE(agent.keyring_.lock());

  // Start-up goes on at once, signed in or not being unknown yet.
  const auto state = agent.start();
  ASSERT_TRUE(state.has_value()) << state.error();
  Session session = **(*state)->session->lock();
  EXPECT_FALSE(session.tokens.has_value());
  EXPECT_EQ(session.tokens_locked, kTokensLockedText);
  EXPECT_FALSE(session.signed_out_reason.has_value());
  EXPECT_FALSE(desktop_state(**state).value().signedIn);

  // The unlock asked for cannot be answered here (no prompter on this bus); meanwhile a sign-out
  // touches nothing and says why.
  const TokenLifecycle lifecycle = token_lifecycle(**state, agent.window_, agent.clock_);
  ASSERT_TRUE(LockedStartup::run_until([&] { return agent.credentials_.is_locked(kTokenKeyEntry); }));
  for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(sign_out(lifecycle).error(), kTokensLockedText);
  EXPECT_EQ(test::read_file(agent.tokens_file()), file_before);
  EXPECT_EQ(std::filesystem::last_write_time(agent.tokens_file()), written_before);
  EXPECT_FALSE((**(*state)->session->lock()).tokens.has_value());
  EXPECT_TRUE(agent.window_.events.empty());

  // The user unlocks the keyring: the Secret Service says so, and the set is loaded.
  ASSERT_TRUE(agent.keyring_.unlock(kPassword));
  ASSERT_TRUE(LockedStartup::run_until([&] { return (**(*state)->session->lock()).tokens.has_value(); }));
  session = **(*state)->session->lock();
  EXPECT_EQ(session.tokens, sample_tokens());
  EXPECT_FALSE(session.tokens_locked.has_value());
  EXPECT_FALSE(session.signed_out_reason.has_value());
  // The status strip hears of it in its own words; the page's sign-in state in the usual event.
  auto events = agent.window_.events;
  std::erase_if(events, [](const auto& event) { return event.first == "agent-status"; });
  EXPECT_EQ(events, (std::vector<std::pair<std::string, std::string>>{{"auth-changed", "true"}}));
  EXPECT_EQ(test::read_file(agent.tokens_file()), file_before);
  EXPECT_EQ(agent.credentials_.read(kTokenKeyEntry).value(), key_before);
}

TEST(LockedKeyring, ADamagedTokenFileStillStopsStartUp) {
  if (!in_child_with_keyring("LockedKeyring.ADamagedTokenFileStillStopsStartUp")) return;
  LockedStartup agent;
  agent.sign_in_earlier();
  std::string damaged = test::read_file(agent.tokens_file());
  damaged[0] = '\x02';
  std::ofstream(agent.tokens_file(), std::ios::binary | std::ios::trunc) << damaged;
  ASSERT_TRUE(agent.keyring_.lock());
  const auto state = agent.start();
  ASSERT_FALSE(state.has_value());
  EXPECT_EQ(state.error(), "stored tokens are not JSON");
  EXPECT_EQ(test::read_file(agent.tokens_file()), damaged);
}

}  // namespace
}  // namespace pendulite
