// The update offer: the check's schedule, the tray item through every status, the install's
// outcomes, and the real updater against a loopback server with packages signed by minisign.
#include <gtest/gtest.h>
#include <httplib.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "crypto/base64.hpp"
#include "fake/fake_clock.hpp"
#include "http/curl_http_client.hpp"
#include "standin/standin.hpp"
#include "support/process.hpp"
#include "support/sandbox.hpp"
#include "updates/package_install.hpp"
#include "updates/restart.hpp"
#include "updates/update_state.hpp"
#include "updates/updater.hpp"

namespace pendulite {
namespace {

using test::read_file;
using test::Sandbox;

Release release_of(const std::string& version) {
  return Release{version, *parse_semver(version), std::nullopt, std::nullopt, "https://x.example/p", "sig"};
}

// A scripted source: each check takes the next answer.
struct ScriptedSource final : UpdateSource {
  // Points into the fixture's queue, so whatever a test assigns to answers_ before a check is what
  // that check returns; the source owns none of its three pointees.
  std::vector<std::expected<std::optional<Release>, std::string>>* answers;
  std::expected<void, std::string>* install_result;
  int* installs;
  // Pops answers from the front, and an empty queue means "no release" rather than an error, so
  // extra checks are harmless. For example, answers_ = {release_of("1.3.0")} yields that release
  // once, then empty optionals.
  std::expected<std::optional<Release>, std::string> check() override {
    if (answers->empty()) return std::optional<Release>{};
    auto next = answers->front();
    answers->erase(answers->begin());
    return next;
  }
  // Counts every install attempt and returns whatever install_result_ holds when the spawned work
  // runs, so a test can set failure or success after the click but before drain.
  std::expected<void, std::string> download_and_install(const Release&) override {
    ++*installs;
    return *install_result;
  }
};

// Turns each menu call into a string so a test can compare the whole sequence; a disabled item
// gets " (disabled)" appended, as in "set Installing 1.3.0… (disabled)".
struct RecordingMenu final : UpdateMenu {
  std::vector<std::string> calls;
  void set_item(const std::string& text, bool enabled) override {
    calls.push_back("set " + text + (enabled ? "" : " (disabled)"));
  }
  void insert_at_top() override { calls.emplace_back("insert"); }
  void remove() override { calls.emplace_back("remove"); }
};

class UpdateFlow : public ::testing::Test {
protected:
  UpdateFlow() {
    auto state = std::make_shared<AppState>();
    Session session;
    session.settings.serverUrl = "https://time.example/";
    state->session = std::make_shared<Guarded<Session>>(std::move(session));
    handle_.set_state(state);
  }
  // Locks the shared status and copies it out, so comparisons never hold the lock.
  UpdateStatus status() { return **updates_.status.lock(); }
  // Runs what was posted to the event loop and what was spawned, in order.
  void drain() {
    // Runs all posted work, then one spawned job, and repeats until both queues are empty, so
    // anything a job posts or spawns also runs before drain returns.
    while (!spawned_.empty() || !posted_.empty()) {
      while (!posted_.empty()) {
        // The job is moved out and erased before it runs, because running it may push onto the
        // same vector and invalidate a reference to its front.
        auto work = std::move(posted_.front());
        posted_.erase(posted_.begin());
        work();
      }
      if (!spawned_.empty()) {
        auto work = std::move(spawned_.front());
        spawned_.erase(spawned_.begin());
        work();
      }
    }
  }

  FakeClock clock_;
  AppHandle handle_;
  UpdateState updates_;
  RecordingMenu menu_;
  // The scripted answers shared by every source that configure makes.
  std::vector<std::expected<std::optional<Release>, std::string>> answers_;
  // A default-constructed expected<void> is success, so installs succeed unless a test sets an
  // error.
  std::expected<void, std::string> install_result_{};
  int installs_ = 0;
  // Counts configure calls; endpoints_ keeps each endpoint's href in call order.
  int configures_ = 0;
  std::vector<std::string> endpoints_;
  std::vector<std::string> log_;
  // Work sent through post and spawn is only collected here and runs in drain, so a test can
  // observe the state between a call and its deferred work.
  std::vector<std::function<void()>> posted_;
  std::vector<std::function<void()>> spawned_;
  int restarts_ = 0;
  // Declared after every field its lambdas and references use, and members are initialized in
  // declaration order, so clock_, menu_ and the queues already exist when it binds them.
  UpdateServices services_{
      .clock = clock_,
      .configure = [this](const Url& endpoint) -> std::expected<std::unique_ptr<UpdateSource>, std::string> {
        ++configures_;
        endpoints_.push_back(endpoint.href());
        auto source = std::make_unique<ScriptedSource>();
        source->answers = &answers_;
        source->install_result = &install_result_;
        source->installs = &installs_;
        return source;
      },
      .target = UpdateTarget{"linux", "x86_64", "tar.gz", "1.2.3"},
      .post = [this](std::function<void()> work) { posted_.push_back(std::move(work)); },
      .spawn = [this](std::function<void()> work) { spawned_.push_back(std::move(work)); },
      .log = [this](const std::string& line) { log_.push_back(line); },
      .restart = [this] { ++restarts_; },
      .menu = &menu_,
  };
};

TEST_F(UpdateFlow, TheItemFollowsEveryStatus) {
  // A single "no release" answer: the endpoint is recorded, and the menu is left untouched because
  // there is nothing to offer.
  answers_ = {std::optional<Release>{}};
  check_for_update(handle_, updates_, services_);
  drain();
  EXPECT_EQ(endpoints_, (std::vector<std::string>{"https://time.example/api/updates/linux/x86_64/1.2.3"}));
  EXPECT_TRUE(menu_.calls.empty());

  // The expected order is to set the item's text first and insert it second.
  answers_ = {release_of("1.3.0")};
  check_for_update(handle_, updates_, services_);
  drain();
  EXPECT_EQ(menu_.calls, (std::vector<std::string>{"set Update available (1.3.0)", "insert"}));

  // A click: installing, and a failure brings the offer back with the log line.
  menu_.calls.clear();
  // The failure is chosen before the click but only read when drain runs the spawned install.
  install_result_ = std::unexpected(std::string("Download request failed with status: 404"));
  // The status turns to Installing at once, before drain, as the next expectation shows.
  install_update(updates_, services_);
  EXPECT_EQ(status(), (UpdateStatus{UpdateStatus::Kind::Installing, "1.3.0"}));
  // A check while installing records its time and changes nothing else.
  answers_ = {std::optional<Release>{}};
  // This check must not overwrite the release being installed: the status stays Installing and
  // pending still holds a value.
  check_for_update(handle_, updates_, services_);
  EXPECT_EQ(status().kind, UpdateStatus::Kind::Installing);
  EXPECT_TRUE(updates_.pending.lock().value()->has_value());
  drain();
  EXPECT_EQ(log_,
            (std::vector<std::string>{"pendulite: installing 1.3.0 failed: Download request failed with status: 404"}));
  // The first call shows the disabled installing item, and the last one restores the offer after
  // the failure.
  EXPECT_EQ(menu_.calls.front(), "set Installing 1.3.0\u2026 (disabled)");
  EXPECT_EQ(menu_.calls.back(), "set Update available (1.3.0)");
  EXPECT_EQ(status(), (UpdateStatus{UpdateStatus::Kind::Available, "1.3.0"}));

  // A later check finding nothing removes the item and its separator.
  menu_.calls.clear();
  answers_ = {std::optional<Release>{}};
  // A check that finds nothing while an offer shows must take the item away; the expected call is
  // exactly one "remove".
  check_for_update(handle_, updates_, services_);
  drain();
  EXPECT_EQ(menu_.calls, (std::vector<std::string>{"remove"}));

  // Found again, installed: restart pending, and its click restarts.
  answers_ = {release_of("1.4.0")};
  // The check runs inside check_for_update (the failure test sees its log line without a drain),
  // so the click right after it acts on the 1.4.0 that was just found.
  check_for_update(handle_, updates_, services_);
  install_result_ = {};
  install_update(updates_, services_);
  drain();
  EXPECT_EQ(status(), (UpdateStatus{UpdateStatus::Kind::RestartPending, "1.4.0"}));
  EXPECT_EQ(menu_.calls.back(), "set Restart to update to 1.4.0");
  // In RestartPending the click restarts instead of installing: installs_ stays at 2, the failed
  // 1.3.0 and the successful 1.4.0.
  install_update(updates_, services_);
  EXPECT_EQ(restarts_, 1);
  EXPECT_EQ(installs_, 2);
}

TEST_F(UpdateFlow, FailuresAreLoggedAndLeaveTheLastCheckTime) {
  // A check that returns an error writes exactly one prefixed log line, with no drain needed.
  answers_ = {std::unexpected(std::string("the update server answered with status 500"))};
  check_for_update(handle_, updates_, services_);
  EXPECT_EQ(log_,
            (std::vector<std::string>{"pendulite: update check failed: the update server answered with status 500"}));
  // No time is recorded after a failed check, so the next pass of the loop tries again instead of
  // waiting a day.
  EXPECT_FALSE(updates_.last_check_ms.lock().value()->has_value());

  // When configure fails, the log says "skipped" rather than "failed", and the message carries the
  // full endpoint it was given.
  services_.configure = [](const Url& endpoint) -> std::expected<std::unique_ptr<UpdateSource>, std::string> {
    return std::unexpected("the update endpoint " + endpoint.href() + " is not https");
  };
  check_for_update(handle_, updates_, services_);
  EXPECT_EQ(log_.back(),
            "pendulite: update check skipped: the update endpoint https://time.example/api/updates/linux/x86_64/1.2.3 "
            "is not https");
}

// A fake clock that lets the test act between the loop's sleeps.
class SteppedClock final : public Clock {
public:
  // Time comes from the inner FakeClock, which the test can also move directly through the public
  // field.
  [[nodiscard]] std::int64_t wall_ms() const override { return clock.wall_ms(); }
  [[nodiscard]] std::chrono::steady_clock::time_point monotonic() const override { return clock.monotonic(); }
  // Sleeping only moves fake time forward and then calls the hook, so the loop runs through days
  // of passes instantly and the test can act between passes.
  void sleep_for(std::chrono::milliseconds duration) override {
    clock.advance(duration);
    if (after_sleep) after_sleep();
  }
  FakeClock clock;
  std::function<void()> after_sleep;
};

TEST_F(UpdateFlow, TheLoopChecksAtOnceThenOncePerDayAndAfterTheClockWentBack) {
  SteppedClock clock;
  std::stop_source stop;
  // Wall times at which configure ran, one for each check the loop made.
  std::vector<std::int64_t> checks;
  bool wound_back = false;
  UpdateServices stepped{
      .clock = clock,
      .configure = [&](const Url& endpoint) -> std::expected<std::unique_ptr<UpdateSource>, std::string> {
        checks.push_back(clock.wall_ms());
        // The second check fails: the next hourly pass tries again.
        if (checks.size() == 2) return std::unexpected(std::string("refused"));
        // Requests a stop during the fifth check, and the loop is expected to return after it;
        // without this the call would never end.
        if (checks.size() == 5) stop.request_stop();
        // Delegates to the fixture's configure, so the checks that do run get scripted "no
        // release" answers.
        return services_.configure(endpoint);
      },
      .target = services_.target,
      .post = services_.post,
      .spawn = services_.spawn,
      .log = services_.log,
      .restart = services_.restart,
      .menu = &menu_};
  // Runs after every sleep, but acts only once, right after the fourth check.
  clock.after_sleep = [&] {
    // Just after the fourth check the clock is set back two hours, before that check's time.
    if (checks.size() == 4 && !wound_back) {
      wound_back = true;
      // Worked numbers: the fourth check runs at start+49h, the sleep moves the clock to 50h, and
      // this sets it back to 48h. That is earlier than the last check, so the next pass checks at
      // 48h.
      clock.clock.advance(-std::chrono::hours(2));
    }
  };
  const std::int64_t start = clock.wall_ms();
  update_loop(handle_, updates_, stepped, stop.get_token());
  const std::int64_t hour = 3'600'000;
  ASSERT_EQ(checks.size(), 5U);
  EXPECT_EQ(checks[0], start);
  // Check 0 happens at start, hourly passes 1 to 23 do nothing, and at 24h a day has passed, so
  // this check runs (and fails).
  EXPECT_EQ(checks[1], start + 24 * hour);  // hourly passes did nothing until a day had passed
  EXPECT_EQ(checks[2], start + 25 * hour);  // the failed check was retried at the next pass
  // The successful check was at 25h, so the next one is due at 25+24 = 49h.
  EXPECT_EQ(checks[3], start + 49 * hour);
  EXPECT_EQ(checks[4], start + 48 * hour);  // the clock went back: the next pass checked
}

// The real updater against a loopback server. The https endpoint and package URL are routed to the
// server over plain HTTP by the transport, so the updater's own https rule stays in force.
class LoopbackTransport final : public HttpClient {
public:
  // Every rewritten URL goes to the loopback server on this port over plain HTTP.
  explicit LoopbackTransport(int port) : base_("http://127.0.0.1:" + std::to_string(port)) {}

private:
  // The rule the updater asked for cannot hold on plain HTTP; tests over real TLS check it.
  std::expected<HttpResponse, std::string> exchange(std::string_view method, std::string_view url,
                                                    const HttpHeaders& headers, const std::optional<std::string>& body,
                                                    Redirects) override {
    std::string target(url);
    const std::string https = "https://updates.test";
    if (target.starts_with(https)) target = base_ + target.substr(https.size());
    // The Redirects argument is not passed on; curl_.send gets only the method, the rewritten
    // target, the headers and the body.
    return curl_.send(method, target, headers, body);
  }

  std::string base_;
  CurlHttpClient curl_;
};

class RealUpdater : public ::testing::Test {
protected:
  void SetUp() override {
    // Without minisign no signed package can be made, so the test is skipped rather than failed.
    if (std::system("command -v minisign >/dev/null") != 0) GTEST_SKIP() << "minisign is not installed";
    // -G makes a key pair and -W leaves the secret key without a password, so signing later needs
    // no input.
    ASSERT_EQ(run("minisign -G -W -p " + q(sandbox_ / "pub") + " -s " + q(sandbox_ / "sec") + " >/dev/null"), 0);
    std::filesystem::create_directories(install_);
    std::ofstream(install_ / "pendulite") << "old agent";
    std::ofstream(install_ / "pendulite-window") << "old window";
    // Records the Accept header of each release request; an empty release_ answers 204, which the
    // updater reports as no release.
    server_.Get("/api/updates/linux/x86_64/1.2.3",
                [this](const httplib::Request& request, httplib::Response& response) {
                  accept_ = request.get_header_value("accept");
                  if (release_.empty()) {
                    response.status = 204;
                    return;
                  }
                  response.set_content(release_, "application/json");
                });
    // An empty package_ answers 404, which the updater reports as "Download request failed with
    // status: 404".
    server_.Get("/package.tar.gz", [this](const httplib::Request& request, httplib::Response& response) {
      package_accept_ = request.get_header_value("accept");
      if (package_.empty()) {
        response.status = 404;
        return;
      }
      response.set_content(package_, "application/octet-stream");
    });
    // Binds an ephemeral port on loopback first, so port_ is known before the serving thread
    // starts.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // Waits until the server is running, so no request is made before it listens.
    ASSERT_TRUE(test::wait_until([&] { return server_.is_running(); }));
  }
  void TearDown() override {
    // Stops before joining, because listen_after_bind blocks on the thread until stop is called.
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  // Single-quotes a path for the shell; sandbox paths are assumed to hold no quote.
  static std::string q(const std::filesystem::path& path) { return "'" + path.string() + "'"; }
  static int run(const std::string& command) { return std::system(command.c_str()); }

  // A package made with tar from files in a folder, signed with the trusted comment.
  std::string make_package(const std::vector<std::pair<std::string, std::string>>& files, const std::string& comment,
                           const std::string& secret = "sec") {
    // The content folder is wiped, so no file from an earlier case ends up in this archive.
    const auto folder = sandbox_ / "content";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::string names;
    for (const auto& [name, data] : files) {
      std::filesystem::create_directories((folder / name).parent_path());
      std::ofstream(folder / name) << data;
      // tar runs inside the folder with relative names, so entries have no folder prefix, and
      // "sub/pendulite-window" keeps its subfolder.
      names += " " + q(name);
    }
    EXPECT_EQ(run("cd " + q(folder) + " && tar czf ../package.tar.gz" + names), 0);
    package_ = read_file(sandbox_ / "package.tar.gz");
    // Removing the old signature file means a failed signing cannot leave the previous case's
    // signature to be read back.
    std::filesystem::remove(sandbox_ / "package.tar.gz.minisig");
    // The trusted comment given with -t is what the updater compares against the release version,
    // for example "version:1.3.0".
    EXPECT_EQ(run("minisign -S -s " + q(sandbox_ / secret) + " -m " + q(sandbox_ / "package.tar.gz") + " -t '" +
                  comment + "' >/dev/null"),
              0);
    // The whole .minisig file, Base64-encoded, is what the release JSON carries as the signature.
    return base64_encode(as_bytes(read_file(sandbox_ / "package.tar.gz.minisig")));
  }
  void offer(const std::string& version, const std::string& signature) {
    // The platform key joins os and arch, and the package URL uses the https host that
    // LoopbackTransport routes to this server.
    release_ = R"({"version":")" + version +
               R"(","platforms":{"linux-x86_64":{"url":"https://updates.test/package.tar.gz","signature":")" +
               signature + R"("}}})";
  }
  std::expected<void, std::string> check_and_install() {
    // A fresh Updater is made on each call; "no release" becomes an error string so every test can
    // assert on one expected.
    auto updater = Updater::configure(std::make_shared<LoopbackTransport>(port_), settings(),
                                      *parse_special_url("https://updates.test/api/updates/linux/x86_64/1.2.3"));
    if (!updater) return std::unexpected(updater.error());
    auto found = updater->check();
    if (!found) return std::unexpected(found.error());
    if (!*found) return std::unexpected(std::string("no release"));
    return updater->download_and_install(**found);
  }
  UpdaterSettings settings() {
    // The public key is the Base64 of the whole pub file, and the executables list names the files
    // the package must hold.
    return UpdaterSettings{.target = UpdateTarget{"linux", "x86_64", "tar.gz", "1.2.3"},
                           .public_key = base64_encode(as_bytes(read_file(sandbox_ / "pub"))),
                           .install_folder = install_,
                           .executables = {"pendulite", "pendulite-window"}};
  }
  // Besides the old contents, exactly two entries must be present, so no staged or leftover file
  // from a failed install is allowed.
  void expect_untouched() {
    EXPECT_EQ(read_file(install_ / "pendulite"), "old agent");
    EXPECT_EQ(read_file(install_ / "pendulite-window"), "old window");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(install_)) names.push_back(entry.path().filename());
    EXPECT_EQ(names.size(), 2U);
  }

  Sandbox sandbox_;
  std::filesystem::path install_ = sandbox_ / "install";
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::string release_;
  std::string package_;
  std::string accept_;
  std::string package_accept_;
};

TEST_F(RealUpdater, ASignedReleaseReplacesBothExecutables) {
  offer("1.3.0", make_package({{"pendulite", "new agent"}, {"pendulite-window", "new window"}}, "version:1.3.0"));
  auto installed = check_and_install();
  ASSERT_TRUE(installed) << installed.error();
  // Each request must ask for its content type: JSON for the release and octet-stream for the
  // package.
  EXPECT_EQ(accept_, "application/json");
  EXPECT_EQ(package_accept_, "application/octet-stream");
  EXPECT_EQ(read_file(install_ / "pendulite"), "new agent");
  EXPECT_EQ(read_file(install_ / "pendulite-window"), "new window");
  // ofstream creates the packaged files without exec bits under the usual umask, so this exec bit
  // is set by the install.
  const auto mode = std::filesystem::status(install_ / "pendulite").permissions();
  EXPECT_NE(mode & std::filesystem::perms::owner_exec, std::filesystem::perms::none);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(install_), {}), 2);
}

TEST_F(RealUpdater, NothingIsInstalledFromABadPackage) {
  const std::vector<std::pair<std::string, std::string>> good{{"pendulite", "new agent"},
                                                              {"pendulite-window", "new window"}};
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* error_start;
  };
  // Every case overwrites package_ and the offer before it runs, and all cases share the one
  // sandbox and install folder.
  const Case cases[] = {
      {"signed for another version", [&] { offer("1.3.0", make_package(good, "version:1.2.9")); },
       "the package's signature was not made for version 1.3.0"},
      {"signed with another key",
       [&] {
         // A second key pair signs the package while settings() still reads the first public key
         // from "pub".
         ASSERT_EQ(run("minisign -G -W -p " + q(sandbox_ / "pub2") + " -s " + q(sandbox_ / "sec2") + " >/dev/null"), 0);
         offer("1.3.0", make_package(good, "version:1.3.0", "sec2"));
       },
       "the package's signature is not valid: the signature was made with another key"},
      {"a signature that is not Base64",
       [&] {
         // make_package still runs so that the server has a package; only the signature in the
         // offer is broken.
         make_package(good, "version:1.3.0");
         offer("1.3.0", "%%%");
       },
       "the package's signature is not valid: the signature is not Base64"},
      {"package missing",
       [&] {
         offer("1.3.0", make_package(good, "version:1.3.0"));
         // The package is signed and offered, then removed from the server, so the download gets
         // 404.
         package_.clear();
       },
       "Download request failed with status: 404"},
      {"an extra file",
       [&] {
         offer("1.3.0", make_package({good[0], good[1], {"evil", "x"}}, "version:1.3.0"));
       },
       "the package holds an unexpected file: evil"},
      {"one executable only", [&] { offer("1.3.0", make_package({good[0]}, "version:1.3.0")); },
       "the package does not hold every executable"},
      {"a path into a folder",
       [&] {
         // The error text here is only matched on its start.
         offer("1.3.0", make_package({good[0], {"sub/pendulite-window", "x"}}, "version:1.3.0"));
       },
       "the package holds"},
      {"not an archive",
       [&] {
         // These bytes are signed validly with the right comment, so the archive check is what has
         // to reject them.
         std::ofstream(sandbox_ / "package.tar.gz") << "plain text";
         package_ = "plain text";
         std::filesystem::remove(sandbox_ / "package.tar.gz.minisig");
         ASSERT_EQ(run("minisign -S -s " + q(sandbox_ / "sec") + " -m " + q(sandbox_ / "package.tar.gz") +
                       " -t version:1.3.0 >/dev/null"),
                   0);
         offer("1.3.0", base64_encode(as_bytes(read_file(sandbox_ / "package.tar.gz.minisig"))));
       },
       "the package is not a gzip archive"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    auto installed = check_and_install();
    ASSERT_FALSE(installed);
    // Each case must fail with its own error and leave the install folder as it was.
    EXPECT_TRUE(installed.error().starts_with(c.error_start)) << installed.error();
    expect_untouched();
  }
}

TEST_F(RealUpdater, AnHttpEndpointIsRefusedAndNoReleaseMeansNone) {
  // The check of the scheme happens at configure time, before any request is made.
  auto updater = Updater::configure(std::make_shared<LoopbackTransport>(port_), settings(),
                                    *parse_special_url("http://updates.test/api/updates/linux/x86_64/1.2.3"));
  ASSERT_FALSE(updater);
  EXPECT_EQ(updater.error(), "the update endpoint http://updates.test/api/updates/linux/x86_64/1.2.3 is not https");
  // release_ is empty, so the server answers 204 and the helper reports "no release".
  EXPECT_EQ(check_and_install().error(), "no release");
}

// Over real TLS: the check and the download go on only to https, and a redirect to plain HTTP
// (where anyone on the way could answer) is refused before anything is asked there.
TEST_F(RealUpdater, ARedirectToPlainHttpIsNotFollowed) {
  // The TLS server needs a certificate made by openssl, so the test is skipped without it.
  if (run("command -v openssl >/dev/null 2>&1") != 0) GTEST_SKIP() << "openssl is not installed";
  const auto key = sandbox_ / "tls-key.pem";
  const auto cert = sandbox_ / "tls-cert.pem";
  ASSERT_EQ(run("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -addext "
                "subjectAltName=IP:127.0.0.1 -keyout " +
                q(key) + " -out " + q(cert) + " >/dev/null 2>&1"),
            0);
  httplib::SSLServer tls(cert.c_str(), key.c_str());
  ASSERT_TRUE(tls.is_valid());
  const std::string plain = "http://127.0.0.1:" + std::to_string(port_);
  // The handler runs on the server's thread while the test later changes endpoint_target, so both
  // sides lock this mutex.
  std::mutex mutex;
  // The endpoint at first redirects to the plain server, which would answer with a real release.
  std::string endpoint_target = plain + "/api/updates/linux/x86_64/1.2.3";
  tls.Get("/api/updates/linux/x86_64/1.2.3", [&](const httplib::Request&, httplib::Response& response) {
    const std::lock_guard<std::mutex> held(mutex);
    response.set_redirect(endpoint_target, 302);
  });
  // Read by the /release handler; it is set before the server starts listening.
  int tls_port = 0;
  tls.Get("/release", [&](const httplib::Request&, httplib::Response& response) {
    response.set_content(R"({"version":"1.3.0","platforms":{"linux-x86_64":{"url":"https://127.0.0.1:)" +
                             std::to_string(tls_port) + R"(/package","signature":"c2ln"}}})",
                         "application/json");
  });
  tls.Get("/package", [&](const httplib::Request&, httplib::Response& response) {
    // Moves the package to the plain server, which holds a valid signed package and would record
    // package_accept_.
    response.set_redirect(plain + "/package.tar.gz", 301);
  });
  tls_port = tls.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { tls.listen_after_bind(); });
  // Stops and joins in its destructor, so an ASSERT that returns early never destroys a joinable
  // thread, which would terminate the program.
  struct StopAtEnd {
    httplib::SSLServer& server;
    std::thread& thread;
    ~StopAtEnd() {
      server.stop();
      thread.join();
    }
  } stop_at_end{tls, serving};
  ASSERT_TRUE(test::wait_until([&] { return tls.is_running(); }));
  // Fills the plain server with a valid release and package, so any request that reached it would
  // succeed and leave a trace.
  offer("1.3.0", make_package({{"pendulite", "new agent"}, {"pendulite-window", "new window"}}, "version:1.3.0"));

  // A real curl client that trusts only the generated certificate, with no loopback rewriting.
  auto http = std::make_shared<CurlHttpClient>(CurlHttpLimits{.ca_file = cert});
  const std::string https = "https://127.0.0.1:" + std::to_string(tls_port);
  auto updater = Updater::configure(http, settings(), *parse_special_url(https + "/api/updates/linux/x86_64/1.2.3"));
  ASSERT_TRUE(updater) << updater.error();
  const auto refused = updater->check();
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().starts_with(kRedirectRefusedText)) << refused.error();
  EXPECT_NE(refused.error().find("is not https"), std::string::npos) << refused.error();
  // The plain server's Accept header was never recorded, so the refusal came before any request
  // was sent there.
  EXPECT_TRUE(accept_.empty()) << "the plain endpoint was asked";

  // Moved within https: followed; the package's own move to plain HTTP is not.
  {
    const std::lock_guard<std::mutex> held(mutex);
    // The endpoint now redirects within https to /release.
    endpoint_target = https + "/release";
  }
  const auto found = updater->check();
  ASSERT_TRUE(found.has_value()) << found.error();
  ASSERT_TRUE(found->has_value());
  // The release points to the https /package, which redirects to plain HTTP, so the download must
  // be refused there.
  const auto installed = updater->download_and_install(**found);
  ASSERT_FALSE(installed.has_value());
  EXPECT_TRUE(installed.error().starts_with(kRedirectRefusedText)) << installed.error();
  EXPECT_TRUE(package_accept_.empty()) << "the package was fetched over plain HTTP";
  expect_untouched();
}

// The agent's check and tray click with the real updater, against the stand-in's update endpoint
// and a key pair made here.
class UpdatesFromTheStandin : public UpdateFlow {
protected:
  void SetUp() override {
    // Replaces Test::SetUp; UpdateFlow's constructor has already given the handle its session.
    if (std::system("command -v minisign >/dev/null") != 0) GTEST_SKIP() << "minisign is not installed";
    ASSERT_EQ(run("minisign -G -W -p " + q(sandbox_ / "pub") + " -s " + q(sandbox_ / "sec") + " >/dev/null"), 0);
    ASSERT_TRUE(standin_.start());
    const auto content = sandbox_ / "content";
    std::filesystem::create_directories(content);
    std::ofstream(content / "pendulite") << "new agent";
    std::ofstream(content / "pendulite-window") << "new window";
    ASSERT_EQ(run("cd " + q(content) + " && tar czf ../package.tar.gz pendulite pendulite-window"), 0);
    package_ = read_file(sandbox_ / "package.tar.gz");
    (*handle_.state()->session->lock())->settings.serverUrl = "https://updates.test/";
    // Each check builds a real Updater aimed at the endpoint that check_for_update derived, and
    // wraps it as an UpdateSource.
    services_.configure = [this](const Url& endpoint) -> std::expected<std::unique_ptr<UpdateSource>, std::string> {
      auto updater =
          Updater::configure(std::make_shared<LoopbackTransport>(standin_.port()),
                             UpdaterSettings{.target = services_.target,
                                             .public_key = base64_encode(as_bytes(read_file(sandbox_ / "pub"))),
                                             .install_folder = install_,
                                             .executables = {"pendulite", "pendulite-window"}},
                             endpoint);
      if (!updater) return std::unexpected(updater.error());
      return std::make_unique<RealSource>(std::move(*updater));
    };
  }
  static std::string q(const std::filesystem::path& path) { return "'" + path.string() + "'"; }
  static int run(const std::string& command) { return std::system(command.c_str()); }

  // Signs with minisign and the key pair of this test.
  std::string sign(const std::string& data, const std::string& comment) {
    // The lock keeps two calls from sharing the fixed files "signed" and "signed.minisig" at the
    // same time.
    std::lock_guard<std::mutex> hold(sign_mutex_);
    std::ofstream(sandbox_ / "signed", std::ios::binary | std::ios::trunc) << data;
    std::filesystem::remove(sandbox_ / "signed.minisig");
    EXPECT_EQ(run("minisign -S -s " + q(sandbox_ / "sec") + " -m " + q(sandbox_ / "signed") + " -t '" + comment +
                  "' >/dev/null"),
              0);
    return base64_encode(as_bytes(read_file(sandbox_ / "signed.minisig")));
  }

  struct RealSource final : UpdateSource {
    // Adapts a configured Updater to the UpdateSource interface that the agent's flow calls.
    explicit RealSource(Updater configured) : updater(std::move(configured)) {}
    std::expected<std::optional<Release>, std::string> check() override { return updater.check(); }
    std::expected<void, std::string> download_and_install(const Release& release) override {
      return updater.download_and_install(release);
    }
    Updater updater;
  };

  Sandbox sandbox_;
  std::filesystem::path install_ = sandbox_ / "install";
  standin::Server standin_;
  std::string package_;
  std::mutex sign_mutex_;
};

TEST_F(UpdatesFromTheStandin, EachOfferEndsInTheRightStatusAndInstallsOnlyAGoodPackage) {
  struct Case {
    standin::UpdateOffer offer;
    UpdateStatus after_check;
    UpdateStatus after_click;
    const char* log;  // the start of the one operator line, if any
  };
  using Kind = UpdateStatus::Kind;
  const Case cases[] = {
      {standin::UpdateOffer::None, {}, {}, nullptr},
      {standin::UpdateOffer::Older, {}, {}, nullptr},
      {standin::UpdateOffer::BadSignature,
       {Kind::Available, "9.0.0"},
       {Kind::Available, "9.0.0"},
       "pendulite: installing 9.0.0 failed: the package's signature is not valid: "},
      {standin::UpdateOffer::WrongVersionComment,
       {Kind::Available, "9.0.0"},
       {Kind::Available, "9.0.0"},
       "pendulite: installing 9.0.0 failed: the package's signature was not made for version 9.0.0"},
      {standin::UpdateOffer::MissingPackage,
       {Kind::Available, "9.0.0"},
       {Kind::Available, "9.0.0"},
       "pendulite: installing 9.0.0 failed: Download request failed with status: 404"},
      {standin::UpdateOffer::Newer, {Kind::Available, "9.0.0"}, {Kind::RestartPending, "9.0.0"}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.offer));
    // Writing the old pair again truncates whatever the previous case installed.
    std::filesystem::create_directories(install_);
    std::ofstream(install_ / "pendulite") << "old agent";
    std::ofstream(install_ / "pendulite-window") << "old window";
    standin::Options options;
    options.update = standin::UpdateRelease{
        .offer = c.offer,
        .package = package_,
        .sign = [this](const std::string& data, const std::string& comment) { return sign(data, comment); },
        .package_base = "https://updates.test"};
    standin_.set_options(options);
    standin_.clear_requests();
    log_.clear();
    **updates_.status.lock() = UpdateStatus{};
    (**updates_.last_check_ms.lock()).reset();

    check_for_update(handle_, updates_, services_);
    drain();
    EXPECT_EQ(status(), c.after_check);
    // The click happens in every case, and the expected status after it covers cases that have
    // nothing to install.
    install_update(updates_, services_);
    drain();
    EXPECT_EQ(status(), c.after_click);
    // A failed install writes exactly one log line, and every other case writes none.
    EXPECT_EQ(log_.size(), c.log ? 1U : 0U);
    if (c.log && !log_.empty()) {
      EXPECT_TRUE(log_[0].starts_with(c.log)) << log_[0];
    }

    const auto requests = standin_.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].path, "/api/updates/linux/x86_64/1.2.3");
    EXPECT_EQ(requests[0].headers.at("accept"), "application/json");
    // The update check must send no authorization header.
    EXPECT_EQ(requests[0].headers.count("authorization"), 0U);
    // The new pair may appear only when the status reached RestartPending; every other outcome
    // keeps the old pair.
    const bool installed = c.after_click.kind == Kind::RestartPending;
    EXPECT_EQ(read_file(install_ / "pendulite"), installed ? "new agent" : "old agent");
    EXPECT_EQ(read_file(install_ / "pendulite-window"), installed ? "new window" : "old window");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(install_), {}), 2);
  }
}

TEST(InterruptedInstall, EveryInterruptionLeavesOneWholeVersion) {
  // The install's steps, cut after each: the next start must find the old or the new pair.
  Sandbox sandbox;
  // The listed files are not used in this test; it sets up the folder states by hand.
  const std::vector<TarFile> files{{"pendulite", 0755, "new agent"}, {"pendulite-window", 0755, "new window"}};
  for (int cut = 0; cut <= 4; ++cut) {
    SCOPED_TRACE(cut);
    const auto folder = sandbox / ("f" + std::to_string(cut));
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "pendulite") << "old agent";
    std::ofstream(folder / "pendulite-window") << "old window";
    // Cuts 1 and 2 stage the new files beside the old ones under ".update-new" names.
    if (cut >= 1) std::ofstream(folder / "pendulite.update-new") << "new agent";
    if (cut >= 2) std::ofstream(folder / "pendulite-window.update-new") << "new window";
    // Cut 3 writes the marker that lists both names, and cut 4 also moves the first staged file
    // into place.
    if (cut >= 3) std::ofstream(folder / ".pendulite-update") << "pendulite\npendulite-window\n";
    if (cut >= 4) std::filesystem::rename(folder / "pendulite.update-new", folder / "pendulite");
    finish_interrupted_install(folder);
    // The marker decides the outcome: with it, the next start completes the new pair; without it,
    // the staged files are dropped and the old pair stays.
    const bool new_version = cut >= 3;
    EXPECT_EQ(read_file(folder / "pendulite"), new_version ? "new agent" : "old agent");
    EXPECT_EQ(read_file(folder / "pendulite-window"), new_version ? "new window" : "old window");
    // Exactly two entries: no staged file or marker is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 2);
  }
}

// The install runs in a child that this test traces and kills (SIGKILL) at one of its file-system
// calls, as it enters the call or just after it returns: the same calls in every run, so each
// point is reached exactly, whatever the machine's speed.
// Only calls that change files in the folder count: reads, and writes to the pipes of this test's
// own helpers, vary from run to run.
bool changes_files(pid_t child, const __ptrace_syscall_info& call, const std::filesystem::path& folder) {
  // entry holds the call number and its raw arguments as captured at the syscall-entry stop.
  const auto& [nr, args] = call.entry;
  // O_RDONLY is zero and cannot be tested, so an open counts when any of these flags is set.
  constexpr std::uint64_t kWriting = O_WRONLY | O_RDWR | O_CREAT | O_TRUNC;
  // Resolves the descriptor through /proc/<pid>/fd; pipe links such as "pipe:[n]" have no parent
  // equal to the folder, so pipe writes are not counted.
  const auto in_folder = [&](std::uint64_t fd) {
    std::error_code ec;
    const auto target =
        std::filesystem::read_symlink("/proc/" + std::to_string(child) + "/fd/" + std::to_string(fd), ec);
    return !ec && target.parent_path() == folder;
  };
  switch (nr) {
    case SYS_openat:
      // openat's flags are its third argument; a writing open counts wherever its path points.
      return (args[2] & kWriting) != 0;
    case SYS_write:
    case SYS_fsync:
    case SYS_fdatasync:
    case SYS_fchmod:
      return in_folder(args[0]);
    case SYS_renameat:
    case SYS_renameat2:
    case SYS_unlinkat:
    case SYS_fchmodat:
    case SYS_mkdirat:
      // These calls count without a path check.
      return true;
#ifdef SYS_rename
    // The old path-based calls exist only on some architectures, and this block is compiled only
    // where SYS_rename is defined.
    case SYS_open:
      return (args[1] & kWriting) != 0;
    case SYS_rename:
    case SYS_unlink:
    case SYS_chmod:
    case SYS_mkdir:
      return true;
#endif
    default:
      return false;
  }
}

struct TracedInstall {
  // A counted call adds two points, one at its entry and one at its exit.
  int points = 0;  // file-system call entries and exits the child passed
  bool killed = false;
  bool finished = false;  // exited with status 0
  // Set when the child could not ask to be traced, so the caller can skip rather than fail.
  bool untraceable = false;
};

// The child's exit code when PTRACE_TRACEME fails, distinct from the 0 and 1 that report the
// install.
constexpr int kCannotTrace = 77;

TracedInstall install_killed_at(int kill_point, const std::filesystem::path& folder,
                                const std::vector<TarFile>& files) {
  // Flushes stdio before fork, so buffered output is not written by both processes.
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    // The child asks to be traced and stops itself, so the parent can set options before the
    // install makes its first call.
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(kCannotTrace);
    ::raise(SIGSTOP);
    const std::vector<std::string> names{"pendulite", "pendulite-window"};
    // No exit handlers: the leak checker would try to trace this traced process.
    ::_exit(install_executables(folder, files, names) ? 0 : 1);
  }
  TracedInstall run;
  int status = 0;
  // The first stop must be the child's SIGSTOP; otherwise the child has already exited, and 77
  // means it could not be traced.
  if (::waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) {
    run.untraceable = WIFEXITED(status) && WEXITSTATUS(status) == kCannotTrace;
    return run;
  }
  ::ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
  bool counted = false;
  // The signal from a non-syscall stop is handed back on the next resume instead of being
  // swallowed.
  int pass_signal = 0;
  while (true) {
    ::ptrace(PTRACE_SYSCALL, child, nullptr, pass_signal);
    pass_signal = 0;
    if (::waitpid(child, &status, 0) != child) break;
    if (WIFEXITED(status)) {
      run.finished = WEXITSTATUS(status) == 0;
      break;
    }
    if (WIFSIGNALED(status)) break;
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      pass_signal = WSTOPSIG(status);
      continue;
    }
    __ptrace_syscall_info info{};
    ::ptrace(PTRACE_GET_SYSCALL_INFO, child, sizeof info, &info);
    // An exit stop counts when its entry did.
    if (info.op == PTRACE_SYSCALL_INFO_ENTRY)
      counted = changes_files(child, info, std::filesystem::weakly_canonical(folder));
    if (!counted) continue;
    // Points start at 1, so a kill_point of 0 never matches and the install runs to the end. A
    // kill at an entry stop comes before the call takes effect, and a kill at the exit stop comes
    // after it.
    if (++run.points == kill_point) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      run.killed = true;
      break;
    }
  }
  return run;
}

// What an executable of the folder prints when started, or why it did not start.
std::string started(const std::filesystem::path& executable) {
  // Runs the file through the shell with stderr merged, so a failure to start shows up as text.
  FILE* out = ::popen(("'" + executable.string() + "' 2>&1").c_str(), "r");
  if (out == nullptr) return "cannot start";
  std::string text;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, out) != nullptr) text += buffer;
  const int status = ::pclose(out);
  // pclose returns a wait status, not an exit code: a script that exits with 1 shows as "exit 256:
  // ...".
  return status == 0 ? text : "exit " + std::to_string(status) + ": " + text;
}

TEST(InterruptedInstall, KilledAtTwentyPointsTheNextStartHasOneWholeVersionThatRuns) {
  Sandbox sandbox;
  const auto version = [](const std::string& number) {
    return std::vector<TarFile>{{"pendulite", 0755, "#!/bin/sh\necho agent " + number + "\n"},
                                {"pendulite-window", 0755, "#!/bin/sh\necho window " + number + "\n"}};
  };
  // Writes version 1 and sets owner_all, so the scripts can run and the install has real files to
  // replace.
  const auto place_old = [&](const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    for (const TarFile& file : version("1")) {
      std::ofstream(folder / file.name) << file.data;
      std::filesystem::permissions(folder / file.name, std::filesystem::perms::owner_all);
    }
  };
  // A whole run first, to learn how many points there are.
  place_old(sandbox / "whole");
  // A kill point of 0 lets the whole install run, which counts every point.
  const TracedInstall whole = install_killed_at(0, sandbox / "whole", version("2"));
  if (whole.untraceable) GTEST_SKIP() << "this machine does not let a process trace its child";
  ASSERT_TRUE(whole.finished);
  EXPECT_EQ(started(sandbox / "whole" / "pendulite"), "agent 2\n");
  // At least 20 points are needed so that the 20 cuts below are distinct.
  ASSERT_GE(whole.points, 20);

  std::set<std::string> outcomes;
  for (int i = 0; i < 20; ++i) {
    // Spreads the cuts from point 1 to the last point by integer division; with 58 points, i=1
    // gives 1+57/19 = 4, i=10 gives 31, and i=19 gives 58.
    const int point = 1 + i * (whole.points - 1) / 19;
    SCOPED_TRACE("killed at point " + std::to_string(point) + " of " + std::to_string(whole.points));
    const auto folder = sandbox / ("cut" + std::to_string(i));
    place_old(folder);
    // Every chosen point is at most whole.points and the install makes the same calls each run, so
    // the kill must happen.
    ASSERT_TRUE(install_killed_at(point, folder, version("2")).killed);
    // The next start.
    finish_interrupted_install(folder);
    const std::string agent = started(folder / "pendulite");
    const std::string window = started(folder / "pendulite-window");
    // The two executables must both be the old version or both be the new one, never one of each.
    EXPECT_TRUE((agent == "agent 1\n" && window == "window 1\n") || (agent == "agent 2\n" && window == "window 2\n"))
        << agent << window;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 2);
    outcomes.insert(agent);
  }
  // The points reach both sides of the moment the new version wins.
  EXPECT_EQ(outcomes, (std::set<std::string>{"agent 1\n", "agent 2\n"}));
}

}  // namespace
}  // namespace pendulite

namespace pendulite {
namespace {

TEST(RestartIntoUpdate, AnExecutableThatCannotStartIsNamedBeforeTheAgentQuits) {
  Sandbox sandbox;
  // ofstream creates this file without an exec bit, so checking it gives "Permission denied".
  std::ofstream(sandbox / "not-executable") << "#!/bin/sh\n";
  // An empty string means there is nothing in the way of restarting.
  EXPECT_EQ(restart_obstacle("/bin/sh"), "");
  EXPECT_EQ(restart_obstacle(""), "the installed executable is unknown");
  // The message is the path followed by the system's error text.
  EXPECT_EQ(restart_obstacle(sandbox / "missing"), (sandbox / "missing").string() + ": No such file or directory");
  EXPECT_EQ(restart_obstacle(sandbox / "not-executable"),
            (sandbox / "not-executable").string() + ": Permission denied");
  // An exec that fails returns, with its line said.
  testing::internal::CaptureStderr();
  // A failed exec returns to the caller, and it must print one line to stderr with the same path
  // and reason.
  restart_into(sandbox / "missing");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "pendulite: cannot restart into " + (sandbox / "missing").string() + ": No such file or directory\n");
}

}  // namespace
}  // namespace pendulite
