/*
 * Tests the agent's start-up path on fakes. setup() reads the data folder (settings file, token
 * file, activity database) and either publishes a shared AppState through the AppHandle or returns
 * an error text and leaves the handle empty. run_agent runs the same start-up inside the fake
 * event loop, prints start-up errors to stderr, keeps the tick worker running until the loop
 * exits, and returns the loop's exit code. Each test changes the sandbox or the fakes first, then
 * starts up and reads the result back through the handle, the session lock and the files left on
 * disk.
 */
#include "startup.hpp"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "fake/fake_clock.hpp"
#include "fake/fake_credential_store.hpp"
#include "fake/fake_event_loop.hpp"
#include "fake/fake_main_window.hpp"
#include "fake/fake_system_info.hpp"
#include "fake/fake_url_opener.hpp"
#include "http/curl_http_client.hpp"
#include "standin/standin.hpp"
#include "store/coalescer.hpp"
#include "store/timestamp.hpp"
#include "support/agent.hpp"
#include "support/process.hpp"
#include "token_store/file_token_store.hpp"

namespace pendulite {
namespace {

using test::read_file;

// One AgentPlatform holds every fake. The reference members are aliases into it, so they must stay
// declared after agent_: members initialise in declaration order, and each alias needs a
// constructed agent_ to bind to.
class StartupTest : public ::testing::Test {
protected:
  // A test may call this several times and change files in between. Each call runs start-up again
  // against the folder as it is at that moment, as the bad-input test's three rounds show.
  std::expected<std::shared_ptr<AppState>, std::string> setup() { return agent_.setup(); }

  test::AgentPlatform agent_;
  const test::Sandbox& sandbox_ = agent_.sandbox;
  const std::filesystem::path& data_ = agent_.data;
  FakeEventLoop& loop_ = agent_.loop;
  FakeSystemInfo& system_ = agent_.system;
  FakeClock& clock_ = agent_.clock;
  FakeCredentialStore& credentials_ = agent_.credentials;
  Platform& platform_ = agent_.platform;
  AppHandle& handle_ = agent_.handle();
};

// Counts this process's threads by listing /proc/self/task, which has one entry per thread on
// Linux. The exit test compares counts taken before and after run_agent to see which workers were
// joined.
std::size_t thread_count() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// The host name has spaces around it, and the expected device name "desk-01" shows that start-up
// trims them. An absent settings file and an absent token file are not created; only the database
// is.
TEST_F(StartupTest, AFreshMachineGetsTheDefaultsAndNoSettingsFile) {
  system_.host = "  desk-01 ";
  auto state = setup();
  ASSERT_TRUE(state.has_value()) << state.error();
  EXPECT_EQ(handle_.state(), *state);
  EXPECT_TRUE(std::filesystem::exists(data_ / "activity.sqlite"));
  EXPECT_FALSE(std::filesystem::exists(data_ / "settings.json"));
  EXPECT_FALSE(std::filesystem::exists(data_ / "tokens"));
  // The session lives behind a lock. The guard returned here holds it for as long as `session` is
  // in scope, so the following reads see one consistent session.
  const auto session = (*state)->session->lock().value();
  EXPECT_EQ(session->settings, Settings{});
  EXPECT_EQ(session->device_name, "desk-01");
  EXPECT_EQ(session->settings_path, data_ / "settings.json");
  EXPECT_FALSE(session->tokens.has_value());
  // The fake system reports accessibility as granted, so a fresh start reports Granted with
  // nothing left to request.
  EXPECT_EQ(*(*state)->accessibility.lock().value(), AccessibilityStatus::Granted);
  EXPECT_FALSE((*state)->capture->any_suspension());
}

// Each bad file is planted on its own, after the previous one is removed, so each error text comes
// from exactly one input. A JSON null where a value belongs is reported with the same text as
// unparseable input, and every failure leaves the offending file byte for byte as it was.
TEST_F(StartupTest, EachBadInputStopsStartUpWithItsTextAndLosesNothing) {
  std::filesystem::create_directories(data_);
  std::ofstream(data_ / "settings.json") << R"({"autostart": null})";
  auto state = setup();
  ASSERT_FALSE(state.has_value());
  EXPECT_EQ(state.error(), "settings file is not JSON");
  EXPECT_EQ(read_file(data_ / "settings.json"), R"({"autostart": null})");
  EXPECT_EQ(handle_.state(), nullptr);

  std::filesystem::remove(data_ / "settings.json");
  std::ofstream(data_ / "tokens") << "damaged";
  state = setup();
  ASSERT_FALSE(state.has_value());
  EXPECT_EQ(state.error(), "stored tokens are not JSON");
  EXPECT_EQ(read_file(data_ / "tokens"), "damaged");

  std::filesystem::remove(data_ / "tokens");
  // The database made by the earlier rounds is removed so the 1024 'z' bytes take its place.
  // SQLite's "file is not a database" message comes back with the path appended.
  std::filesystem::remove(data_ / "activity.sqlite");
  std::ofstream(data_ / "activity.sqlite") << std::string(1024, 'z');
  state = setup();
  ASSERT_FALSE(state.has_value());
  EXPECT_EQ(state.error(), "file is not a database: " + (data_ / "activity.sqlite").string());
  EXPECT_EQ(read_file(data_ / "activity.sqlite"), std::string(1024, 'z'));
}

TEST_F(StartupTest, ADataFolderThatCannotBeCreatedStopsStartUp) {
  // A regular file sits where the data folder should be, so creating the folder fails. The OS text
  // "Not a directory" and the path follow the prefix.
  std::ofstream(sandbox_ / "data") << "a file where the folder should be";
  auto state = setup();
  ASSERT_FALSE(state.has_value());
  EXPECT_EQ(state.error(), "cannot create the data folder: Not a directory: " + (sandbox_ / "data").string());

  // When the system cannot name a data folder at all, its own error text is returned unchanged.
  system_.data = std::unexpected(std::string("cannot find the home folder"));
  EXPECT_EQ(setup().error(), "cannot find the home folder");
}

TEST_F(StartupTest, TheDataFolderIsTheOwnersAloneAndStaleSaveTemporariesGo) {
  namespace fs = std::filesystem;
  // An earlier version made the folder readable by everyone and left interrupted saves behind.
  fs::create_directories(data_);
  // The folder starts readable and searchable by group and others, which is mode 0755.
  fs::permissions(data_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                             fs::perms::others_exec);
  // Only a settings.json or tokens name followed by ".<digits>-<digits>.tmp" counts as a stale
  // save. The kept names cover a bare ".tmp", a non-numeric middle part, another base name and the
  // real settings file; "{}" is valid settings, so start-up still succeeds.
  const std::string stale[] = {"settings.json.4242-1.tmp", "tokens.4242-7.tmp"};
  const std::string kept[] = {"settings.json.tmp", "tokens.backup.tmp", "notes.4242-1.tmp", "settings.json"};
  for (const std::string& name : stale) std::ofstream(data_ / name) << "half a save";
  for (const std::string& name : kept) std::ofstream(data_ / name) << "{}";
  // A directory matching the stale pattern must survive, because only files left by a save are
  // removed.
  fs::create_directory(data_ / "tokens.1-1.tmp");
  auto state = setup();
  ASSERT_TRUE(state.has_value()) << state.error();
  // Start-up narrows the folder to owner-only (0700) and creates the database readable and
  // writable by the owner alone (0600).
  EXPECT_EQ(fs::status(data_).permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(data_ / "activity.sqlite").permissions(), fs::perms::owner_read | fs::perms::owner_write);
  for (const std::string& name : stale) EXPECT_FALSE(fs::exists(data_ / name)) << name;
  for (const std::string& name : kept) EXPECT_TRUE(fs::exists(data_ / name)) << name;
  EXPECT_TRUE(fs::is_directory(data_ / "tokens.1-1.tmp")) << "only files a save leaves behind";
}

// A directory named settings.json makes the settings read fail, and the error names that path. A
// directory named activity.sqlite then makes the database open fail.
TEST_F(StartupTest, ErrorsNameTheFileAtFault) {
  std::filesystem::create_directories(data_ / "settings.json");
  auto state = setup();
  ASSERT_FALSE(state.has_value());
  EXPECT_EQ(state.error(), "settings file is not a regular file: " + (data_ / "settings.json").string());

  std::filesystem::remove(data_ / "settings.json");
  std::filesystem::remove(data_ / "activity.sqlite");
  std::filesystem::create_directories(data_ / "activity.sqlite");
  state = setup();
  ASSERT_FALSE(state.has_value());
  // Only the ending is fixed here: whatever text comes first, the message must end with the
  // database path.
  EXPECT_TRUE(state.error().ends_with(": " + (data_ / "activity.sqlite").string())) << state.error();
}

// The saved set carries a client id other than the one the agent expects. Start-up drops it from
// memory, deletes the token file, and records the sign-in-rejected reason.
TEST_F(StartupTest, TokensOfAnotherClientAreDroppedWithAReason) {
  FileTokenStore store(data_ / "tokens", credentials_);
  ASSERT_TRUE(store.save_tokens(OAuthTokens{"a", "r", 1, "someone-else", "https://x/token", "https://x"}).has_value());
  auto state = setup();
  ASSERT_TRUE(state.has_value()) << state.error();
  const auto session = (*state)->session->lock().value();
  EXPECT_FALSE(session->tokens.has_value());
  EXPECT_EQ(session->signed_out_reason, "Pendulite no longer accepts this sign-in. Sign in again.");
  EXPECT_FALSE(std::filesystem::exists(data_ / "tokens"));
}

// The saved set carries the client id the agent accepts, so start-up loads it into the session
// unchanged.
TEST_F(StartupTest, TokensOfThisClientAreKept) {
  const OAuthTokens tokens{"a", "r", 1, "Xq8xCg0OnI6bDd6D", "https://x/token", "https://x"};
  FileTokenStore store(data_ / "tokens", credentials_);
  ASSERT_TRUE(store.save_tokens(tokens).has_value());
  auto state = setup();
  ASSERT_TRUE(state.has_value()) << state.error();
  EXPECT_EQ((*state)->session->lock().value()->tokens, tokens);
}

// 3000 spans with long titles fill enough database pages that SQLite's cache holds well over 200
// KiB. The hook records sqlite3_memory_used at the moment it is called, so the check measures what
// SQLite still held when the platform was asked to hand memory back.
TEST_F(StartupTest, TheHalfMinutesReleaseEmptiesTheStoresCacheBeforeThePlatformHandsMemoryBack) {
  auto state = setup();
  ASSERT_TRUE(state.has_value()) << state.error();
  std::vector<Span> spans;
  for (int i = 0; i < 3000; ++i) {
    // Span i starts i seconds after midnight and lasts 500 ms. For example, i = 2 runs from
    // 00:00:02.000 to 00:00:02.500, so no spans overlap and all 3000 fall inside the queried day.
    const std::uint64_t at =
        parse_timestamp_ms("2024-05-01T00:00:00.000Z").value() + 1000 * static_cast<std::uint64_t>(i);
    const std::string start = format_timestamp(at);
    const std::string end = format_timestamp(at + 500);
    spans.push_back(
        Span{"Editor", "a title long enough to fill the pages of the table " + std::to_string(i), start, end, false});
  }
  ASSERT_TRUE((*state)->span_store->upsert_spans(spans).has_value());
  ASSERT_EQ((*state)->span_store->spans_between("2024-05-01T00:00:00Z", "2024-05-02T00:00:00Z").value().size(), 3000U);
  std::vector<sqlite3_int64> handed_back_at;
  platform_.hooks.release_free_memory = [&] { handed_back_at.push_back(sqlite3_memory_used()); };
  const sqlite3_int64 cached = sqlite3_memory_used();

  // make_tick_work builds the tick's step functions from the handle and the platform; only
  // release_memory is run here.
  make_tick_work(handle_, platform_).release_memory();

  ASSERT_EQ(handed_back_at.size(), 1U);
  EXPECT_LT(handed_back_at[0], cached - 200 * 1024);
}

// An ftp server URL fails settings validation. run_agent prints the message after a fixed prefix
// and returns non-zero.
TEST_F(StartupTest, RunAgentPrintsTheStartupErrorAndFails) {
  std::filesystem::create_directories(data_);
  std::ofstream(data_ / "settings.json") << R"({"serverUrl": "ftp://example.com"})";
  testing::internal::CaptureStderr();
  EXPECT_NE(run_agent(platform_), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "error while running Pendulite: server URL is not http(s)\n");
}

// A task posted to the fake loop runs once start-up is done. It feeds the coalescer one window,
// waits until the ticker's thirtieth tick has stored a checkpoint, and then exits the loop with 7,
// which run_agent returns. Afterwards the shutdown stop has been requested, and the single stored
// span ends at the clock's final reading.
TEST_F(StartupTest, TheExitJoinsTheWorkersThenWritesTheLastCheckpointAtTheClocksNow) {
  const std::size_t threads_before = thread_count();
  loop_.post([&] {
    auto state = handle_.state();
    ASSERT_TRUE(state);
    ASSERT_FALSE((*state->capture->coalescer.lock())->observe({"Code", "main.cpp", false}, now_timestamp(clock_)));
    // Half a minute of ticks on the fake clock: the thirtieth writes a checkpoint.
    ASSERT_TRUE(test::wait_until([&] { return !state->span_store->spans_between("0", "9").value().empty(); }));
    EXPECT_GT(thread_count(), threads_before) << "the ticker runs";
    loop_.exit(7);
  });
  EXPECT_EQ(run_agent(platform_), 7);
  // The store's writer belongs to the state and lives as long as it; every other worker was joined.
  EXPECT_EQ(thread_count(), threads_before + (handle_.state()->span_writer ? 1U : 0U)) << "every worker was joined";
  EXPECT_TRUE(platform_.shutdown.stop_requested());
  const auto rows = handle_.state()->span_store->spans_between("0", "9").value();
  ASSERT_EQ(rows.size(), 1U);
  EXPECT_EQ(rows[0].end, now_timestamp(clock_)) << "the clock stood still once the ticker was joined";
}

TEST_F(StartupTest, ASilentServiceAtStartDelaysNoTick) {
  standin::Options options;
  options.hang = std::chrono::minutes(10);
  standin::Server service(options);
  ASSERT_TRUE(service.start());
  // The first ask for the timer is held until the test lets it go.
  service.script("/api/timer", {standin::ScriptedAnswer{.kind = standin::AnswerKind::Hang, .status = 0, .body = {}}});
  const auto issued = service.issue_tokens();
  FileTokenStore store(data_ / "tokens", credentials_);
  ASSERT_TRUE(store
                  .save_tokens(OAuthTokens{issued.access_token, issued.refresh_token, 4'000'000'000'000,
                                           std::string(standin::kStandinClientId), service.url() + "/oauth/token",
                                           service.url() + "/api/mcp"})
                  .has_value());
  agent_.write_settings(R"({"serverUrl": ")" + service.url() + R"(", "oauthClientId": ")" +
                        std::string(standin::kStandinClientId) + R"("})");
  // A real curl client replaces the fake one here so that the hung request actually travels over
  // loopback; it is given the platform's shutdown token.
  agent_.http = std::make_shared<CurlHttpClient>(CurlHttpLimits{}, platform_.shutdown.get_token());

  bool checkpointed = false;
  loop_.post([&] {
    auto state = handle_.state();
    ASSERT_TRUE(state);
    ASSERT_FALSE((*state->capture->coalescer.lock())->observe({"Code", "main.cpp", false}, now_timestamp(clock_)));
    // Thirty ticks go by, their checkpoint stores the run, while the first timer request is held.
    checkpointed = test::wait_until([&] { return !state->span_store->spans_between("0", "9").value().empty(); });
    service.release_hung();
    loop_.exit(0);
  });
  EXPECT_EQ(run_agent(platform_), 0);
  EXPECT_TRUE(checkpointed) << "the ticks waited for the service";
}

// With another instance running, run_agent returns 0 without creating the data folder or any
// state. The second half checks the running side: the handler it registers for a second start
// brings its window forward.
TEST_F(StartupTest, ASecondAgentEndsBeforeTouchingAnythingAndTheFirstShowsItsWindow) {
  loop_.another_instance_runs = true;
  EXPECT_EQ(run_agent(platform_), 0);
  EXPECT_FALSE(std::filesystem::exists(data_));
  EXPECT_EQ(handle_.state(), nullptr);

  // What the running agent does when told of the second start.
  FakeEventLoop running;
  FakeMainWindow window;
  FakeUrlOpener browser;
  // The http factory returns an empty pointer; this run stops at the settings, before any request.
  Platform platform{
      running, window, browser, system_, clock_, credentials_, [] { return std::shared_ptr<HttpClient>(); }};
  std::filesystem::create_directories(data_);
  // Unparseable settings end start-up right after the single-instance claim, but second_start is
  // already set on the loop by then.
  std::ofstream(data_ / "settings.json") << "not json";  // stop right after the claim
  testing::internal::CaptureStderr();
  (void)run_agent(platform);
  (void)testing::internal::GetCapturedStderr();
  ASSERT_TRUE(running.second_start);
  running.second_start();
  EXPECT_EQ(window.window_calls, (std::vector<std::string>{"unminimize", "show", "focus"}));
}

}  // namespace
}  // namespace pendulite
