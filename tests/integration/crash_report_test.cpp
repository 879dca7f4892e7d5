// Crash reports end to end: a child process dies of each kind of failure with the handler
// installed, leaves its report, and the next start sends it, symbolised, to a loopback service.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <fstream>
#include <functional>
#include <future>
#include <regex>
#include <stdexcept>
#include <thread>

#include "crash/crash_report.hpp"
#include "crash/crash_settings.hpp"
#include "crash/crash_wiring.hpp"
#include "http/curl_http_client.hpp"
#include "linux/dw_symbolizer.hpp"
#include "linux/linux_crash_handler.hpp"
#include "standin/standin.hpp"
#include "support/process.hpp"
#include "support/sandbox.hpp"
#include "thread/agent_thread.hpp"

namespace pendulite {
namespace {

using test::read_file;
using test::Sandbox;

TEST(CrashSettings, DatabaseAndCrashTestFromTheEnvironment) {
  EXPECT_EQ(crash_database(nullptr), "pendulite");
  EXPECT_EQ(crash_database("  team-db \t"), "team-db");
  EXPECT_EQ(crash_database("   "), std::nullopt);
  EXPECT_EQ(crash_database(""), std::nullopt);
  EXPECT_EQ(crash_database("\xff\xfe"), "pendulite");
  EXPECT_FALSE(crash_test_enabled(nullptr));
  EXPECT_FALSE(crash_test_enabled(" \t "));
  EXPECT_TRUE(crash_test_enabled("0"));
  EXPECT_TRUE(crash_test_enabled("false"));
  EXPECT_TRUE(crash_test_enabled("\xff"));
}

[[gnu::noinline]] void write_to_an_invalid_address() {
  volatile int* invalid = reinterpret_cast<int*>(16);
  *invalid = 1;
}

[[gnu::noinline]] void throw_an_error() { throw std::runtime_error("nobody catches this"); }

[[gnu::noinline]] void throw_through_noexcept() noexcept { throw_an_error(); }

// Recurses until the thread's stack is gone; the test that never holds keeps the compiler from
// seeing an endless recursion.
[[gnu::noinline]] int overflow_the_stack(int depth) {
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  if (depth < 0) return frame[0];
  return overflow_the_stack(depth + 1) + frame[0];
}

// Forks a child that installs the handler and dies of the given failure; returns how it died.
// `before` runs in the child first, with its own process id.
int crash_child(const std::filesystem::path& folder, const std::string& kind,
                const std::function<void(pid_t)>& before = {}) {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    if (before) before(getpid());
    if (!LinuxCrashHandler::install(folder, {"team-db", "Pendulite", "0.2.6"})) _exit(99);
    LinuxCrashHandler::set_description("Pendulite crash test: " + kind);
    LinuxCrashHandler::set_key("crash-test");
    LinuxCrashHandler::set_attribute("pendulite.crash_test", kind);
    if (kind == "native") write_to_an_invalid_address();
    if (kind == "panic") LinuxCrashHandler::fatal("Pendulite crash test: a fatal error raised from the tray menu");
    if (kind == "terminate") throw_through_noexcept();
    if (kind == "overflow") start_thread("overflowing", [] { (void)overflow_the_stack(1); }).join();
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return status;
}

TEST(CrashReports, EachKindLeavesAReportThatTheNextStartSends) {
  Sandbox sandbox;
  const auto folder = sandbox / "crashes";
  struct Case {
    const char* kind;
    int signal;
    const char* reason;
    const char* frame;
  };
  const Case cases[] = {
      {"native", SIGSEGV, "SIGSEGV (invalid memory access) signal 11", "write_to_an_invalid_address"},
      {"panic", SIGABRT, "Pendulite crash test: a fatal error raised from the tray menu", "LinuxCrashHandler::fatal"},
      {"terminate", SIGABRT, "uncaught exception: nobody catches this", "throw_through_noexcept"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const int status = crash_child(folder, c.kind);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), c.signal);
  }
  std::vector<std::filesystem::path> reports;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) reports.push_back(entry.path());
  ASSERT_EQ(reports.size(), 3U);
  EXPECT_EQ(std::filesystem::status(reports[0]).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // A damaged and a huge file beside them: removed, never sent, no crash.
  std::ofstream(folder / "damaged.crash") << "pendulite-crash-report 1\nfra";
  std::ofstream(folder / "huge.crash") << std::string(kMaxCrashReportBytes + 1, 'x');

  standin::Server service;
  ASSERT_TRUE(service.start());
  CurlHttpClient http;
  DwSymbolizer symbolizer;
  const auto result = send_pending_crash_reports(folder, http, service.url() + "/", [&](const CrashFrame& frame) {
    return symbolizer.symbolize(frame.module, frame.offset);
  });
  EXPECT_EQ(result.sent, 3);
  EXPECT_EQ(result.dropped, 2);
  EXPECT_TRUE(std::filesystem::is_empty(folder));
  const auto received = service.crash_reports();
  ASSERT_EQ(received.size(), 3U);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const auto post = std::find_if(received.begin(), received.end(), [&](const auto& p) {
      return p.body.find(std::string("\"pendulite.crash_test\":\"") + c.kind + "\"") != std::string::npos;
    });
    ASSERT_NE(post, received.end());
    EXPECT_EQ(post->database, "team-db");
    EXPECT_EQ(post->content_type, "application/json");
    const auto body = nlohmann::json::parse(post->body);
    EXPECT_EQ(body["application"], "Pendulite");
    EXPECT_EQ(body["version"], "0.2.6");
    EXPECT_EQ(body["key"], "crash-test");
    EXPECT_EQ(body["description"], std::string("Pendulite crash test: ") + c.kind);
    EXPECT_EQ(body["reason"], c.reason);
    EXPECT_NE(body["stack"].dump().find(c.frame), std::string::npos) << body["stack"].dump();
  }
}

// The page hook's command as the agent registers it: each report becomes one JavaScript report of
// the database, and the service's refusal is the text the hook's console warning shows.
TEST(CrashReports, ThePageHookCommandSendsEachReportAndTellsARefusal) {
  standin::Server service;
  ASSERT_TRUE(service.start());
  CommandTable table;
  add_page_error_command(
      table, [] { return std::make_shared<CurlHttpClient>(); },
      PageErrorReporting{"team db", "Pendulite", "0.2.6", service.url(), nullptr});
  const auto call = [&](const std::string& args) {
    std::promise<std::expected<std::string, std::string>> answered;
    table.dispatch("report_page_error", args,
                   [&](std::expected<std::string, std::string> result) { answered.set_value(std::move(result)); });
    return answered.get_future().get();
  };
  const std::string report =
      R"j({"report":{"kind":"error","message":"Uncaught Error: boom","stack":"Error: boom\n  at f (app.js:1:2)",)j"
      R"("properties":{"pendulite.crash_test":"javascript"},"page":"pendulite://localhost/app/",)"
      R"("versions":{"agent":"0.2.6","webview":"WebKit"}}})";
  EXPECT_EQ(call(report), "null");
  const auto received = service.crash_reports();
  ASSERT_EQ(received.size(), 1U);
  EXPECT_EQ(received[0].database, "team db");
  const auto body = nlohmann::json::parse(received[0].body);
  EXPECT_EQ(body["reason"], "Uncaught Error: boom");
  EXPECT_EQ(body["description"], "JavaScript error in pendulite://localhost/app/");
  EXPECT_NE(received[0].body.find(R"("pendulite.crash_test":"javascript")"), std::string::npos) << received[0].body;

  standin::Options refusing;
  refusing.crash_report_status = 503;
  service.set_options(refusing);
  EXPECT_EQ(call(report).error(), "the crash service answered with status 503");
  EXPECT_FALSE(call(R"({"report":"text"})").has_value());
}

std::vector<std::filesystem::path> reports_in(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) found.push_back(entry.path());
  std::sort(found.begin(), found.end());
  return found;
}

// Reports leave the machine: no frame may carry the folder of an object file or of a source file,
// which for a per-user install is the user's home. The build id is what finds the symbols instead.
TEST(CrashReports, FramesNameTheObjectFileAndItsBuildIdButNoFolder) {
  Sandbox sandbox;
  const auto folder = sandbox / "crashes";
  const int status = crash_child(folder, "native");
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  auto reports = reports_in(folder);
  ASSERT_EQ(reports.size(), 1U);
  // The same crash as an installed, stripped agent leaves it: an object file the symbolizer cannot
  // read, in a folder under the user's home.
  const std::string own_path = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string home_path = "/home/someone/.local/lib/pendulite/pendulite";
  std::string text = read_file(reports[0]);
  ASSERT_NE(text.find(" build-id:"), std::string::npos) << text;
  for (auto at = text.find(own_path); at != std::string::npos; at = text.find(own_path, at))
    text.replace(at, own_path.size(), home_path);
  std::ofstream(folder / "installed.crash") << text;

  standin::Server service;
  ASSERT_TRUE(service.start());
  CurlHttpClient http;
  DwSymbolizer symbolizer;
  const auto result = send_pending_crash_reports(folder, http, service.url(), [&](const CrashFrame& frame) {
    return symbolizer.symbolize(frame.module, frame.offset);
  });
  EXPECT_EQ(result.sent, 2);
  const auto received = service.crash_reports();
  ASSERT_EQ(received.size(), 2U);
  bool named = false;
  bool by_build_id = false;
  for (const auto& post : received) {
    const std::string stack = nlohmann::json::parse(post.body)["stack"].dump();
    for (const char* folder_text : {PENDULITE_SOURCE_DIR, PENDULITE_BINARY_DIR, "/home/someone", "/lib/"}) {
      EXPECT_EQ(stack.find(folder_text), std::string::npos) << folder_text << " in " << stack;
    }
    named = named || stack.find("write_to_an_invalid_address() (crash_report_test.cpp:") != std::string::npos;
    by_build_id =
        by_build_id || std::regex_search(stack, std::regex(R"(pendulite\+0x[0-9a-f]+ \(build id [0-9a-f]{40}\))"));
  }
  EXPECT_TRUE(named);
  EXPECT_TRUE(by_build_id);
}

// A process id comes round again: a report left under the same id by an earlier crash must neither
// be overwritten nor keep the new one from being written.
TEST(CrashReports, AReportLeftUnderTheSameProcessIdDoesNotStopANewOne) {
  Sandbox sandbox;
  const auto folder = sandbox / "crashes";
  std::filesystem::create_directories(folder);
  const std::string stale = "pendulite-crash-report 1\ndatabase: d\napplication: Pendulite\nversion: 0.2.5\n";
  const int status = crash_child(folder, "native", [&](pid_t pid) {
    // Every name an earlier agent with this id could have used.
    std::ofstream(folder / (std::to_string(pid) + ".crash")) << stale;
    std::ofstream(folder / (std::to_string(pid) + "-11.crash")) << stale;
  });
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  const auto reports = reports_in(folder);
  ASSERT_EQ(reports.size(), 3U);
  int fresh = 0;
  for (const auto& path : reports) {
    const auto report = parse_crash_report(read_file(path));
    ASSERT_TRUE(report.has_value()) << path;
    if (report->version == "0.2.6") {
      ++fresh;
      EXPECT_EQ(report->description, "Pendulite crash test: native");
      EXPECT_EQ(path.extension(), ".crash");
    }
  }
  EXPECT_EQ(fresh, 1);
}

// The crash test marks the reporter before it throws in the page; the page's report must carry the
// same description, key and attribute as a native crash test's, or it is not found as one.
TEST(CrashReports, AJavaScriptCrashTestReportIsMarkedLikeTheNativeOnes) {
  // The marks as the agent keeps them: set on the handler, read back for each page report.
  LinuxCrashHandler::set_description("Pendulite crash test: javascript");
  LinuxCrashHandler::set_key("crash-test");
  LinuxCrashHandler::set_attribute("pendulite.crash_test", "javascript");
  const auto texts = LinuxCrashHandler::marks();
  EXPECT_EQ(texts.description, "Pendulite crash test: javascript");
  EXPECT_EQ(texts.key, "crash-test");
  EXPECT_EQ(texts.attribute_name, "pendulite.crash_test");
  EXPECT_EQ(texts.attribute_value, "javascript");

  standin::Server service;
  ASSERT_TRUE(service.start());
  CommandTable table;
  add_page_error_command(
      table, [] { return std::make_shared<CurlHttpClient>(); },
      PageErrorReporting{"team-db", "Pendulite", "0.2.6", service.url(), [texts] {
                           return CrashMarks{.description = texts.description,
                                             .key = texts.key,
                                             .attributes = {{texts.attribute_name, texts.attribute_value}}};
                         }});
  std::promise<std::expected<std::string, std::string>> answered;
  // The page's own error carries no property of the crash test: the mark alone says what it was.
  table.dispatch("report_page_error",
                 R"({"report":{"kind":"error","message":"Uncaught Error: from the tray","stack":"",)"
                 R"("properties":{},"page":"pendulite://localhost/","versions":{}}})",
                 [&](std::expected<std::string, std::string> result) { answered.set_value(std::move(result)); });
  ASSERT_EQ(answered.get_future().get(), "null");
  const auto received = service.crash_reports();
  ASSERT_EQ(received.size(), 1U);
  const auto body = nlohmann::json::parse(received[0].body);
  EXPECT_EQ(body["description"], "Pendulite crash test: javascript");
  EXPECT_EQ(body["key"], "crash-test");
  EXPECT_EQ(body["attributes"]["pendulite.crash_test"], "javascript");
  EXPECT_EQ(body["reason"], "Uncaught Error: from the tray");
}

// A stack overflow leaves no stack for the handler that writes the report: every thread the agent
// starts has a signal stack of its own, not only the main thread.
TEST(CrashReports, AStackOverflowOnAThreadOfTheAgentLeavesAReport) {
  Sandbox sandbox;
  const auto folder = sandbox / "crashes";
  const int status = crash_child(folder, "overflow");
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  const auto reports = reports_in(folder);
  ASSERT_EQ(reports.size(), 1U);
  const auto report = parse_crash_report(read_file(reports[0]));
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->reason, "SIGSEGV (invalid memory access) signal 11");
  EXPECT_EQ(report->description, "Pendulite crash test: overflow");
  const std::pair<std::string, std::string> thread{"thread", "overflowing"};
  EXPECT_NE(std::find(report->attributes.begin(), report->attributes.end(), thread), report->attributes.end());
}

TEST(CrashReports, AnUnreachableServiceKeepsTheReportForTheNextStart) {
  Sandbox sandbox;
  std::ofstream(sandbox / "1.crash")
      << "pendulite-crash-report 1\ndatabase: d\napplication: Pendulite\nversion: 0.2.6\n";
  CurlHttpClient http;
  // A port nobody listens on.
  const auto result = send_pending_crash_reports(sandbox.path(), http, "http://127.0.0.1:1", {});
  EXPECT_EQ(result.kept, 1);
  EXPECT_TRUE(std::filesystem::exists(sandbox / "1.crash"));
}

}  // namespace
}  // namespace pendulite
