#include "windows_app/app_identity.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "fake/fake_app_queries.hpp"

namespace pendulite {
namespace {

TEST(AppIdentity, ExeStem) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"(C:\Program Files\Foo\FOO.EXE)", "FOO"},
      {"C:/tools/run", "run"},
      {R"(C:\x\app.exe.bak)", "app.exe.bak"},
      {R"(C:\x\.exe)", ""},
      {"notepad.Exe", "notepad"},
      {R"(C:\mixed/sep\name.exe)", "name"},
      {R"(C:\x\ spaced .exe)", " spaced "},
      {R"(C:\dir.exe\)", ""},
      {"", ""},
      {"exe", "exe"},
      {R"(C:\x\naïve.exe)", "naïve"},
      {R"(C:\x\app.EXE )", "app.EXE "},
  };
  for (const auto& [path, expected] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(exe_stem(path), expected);
  }
}

TEST(AppIdentity, FrameHost) {
  EXPECT_TRUE(is_frame_host(R"(C:\Windows\System32\ApplicationFrameHost.exe)"));
  EXPECT_TRUE(is_frame_host("applicationframehost.EXE"));
  EXPECT_FALSE(is_frame_host(R"(C:\x\ApplicationFrameHost.exe.bak)"));
  EXPECT_FALSE(is_frame_host(R"(C:\x\ApplicationFrameHost)"));
  EXPECT_FALSE(is_frame_host(R"(C:\x\MyApplicationFrameHost.exe)"));

  EXPECT_EQ(frame_host_fallback_name("  "), "ApplicationFrameHost");
  EXPECT_EQ(frame_host_fallback_name(""), "ApplicationFrameHost");
  EXPECT_EQ(frame_host_fallback_name(" Mail "), "Mail");
  // Every White_Space character is trimmed; zero-width characters are not white space.
  EXPECT_EQ(frame_host_fallback_name("\u3000\u2028\t\u00A0Mail\u202F\u205F\u0085\u1680"), "Mail");
  EXPECT_EQ(frame_host_fallback_name("\u200BMail"), "\u200BMail");
}

class AppIdentityTest : public ::testing::Test {
protected:
  FakeAppQueries queries_;
  AppIdentityCache cache_;

  std::optional<std::string> resolve(std::uint32_t pid) { return resolve_app_identity(queries_, pid, cache_); }
};

TEST_F(AppIdentityTest, SourcesInOrderOfPreference) {
  struct Case {
    FakeProcess process;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {{R"(C:\Apps\calc.exe)", "Microsoft.WindowsCalculator!App", " Calculator ", "Calc Host"}, "Calculator"},
      {{R"(C:\Apps\chrome.exe)", std::nullopt, std::nullopt, "\tGoogle Chrome\u00A0"}, "Google Chrome"},
      {{R"(C:\Apps\msedge.exe)", std::nullopt, std::nullopt, std::nullopt}, "msedge"},
      // Blank sources fall through; the file stem is not trimmed.
      {{R"(C:\Apps\ tool .exe)", "Pkg!App", "\u3000", "   "}, " tool "},
      {{R"(C:\Apps\.exe)", std::nullopt, std::nullopt, "  "}, std::nullopt},
      {{std::nullopt, std::nullopt, std::nullopt, "ignored without a path"}, std::nullopt},
      {{std::nullopt, "Pkg!App", "Packaged", std::nullopt}, "Packaged"},
      // What the system hands over is repaired if it is not valid UTF-8.
      {{R"(C:\x\a.exe)", std::nullopt, std::nullopt, "Bad \xFF name"}, "Bad \uFFFD name"},
  };
  std::uint32_t pid = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(pid);
    queries_.set_process(pid, c.process);
    EXPECT_EQ(resolve(pid), c.expected);
    ++pid;
  }
  EXPECT_EQ(resolve(9999), std::nullopt);  // cannot be opened
  EXPECT_EQ(queries_.opened(), queries_.closed());
}

TEST_F(AppIdentityTest, CachedByPathForTheLifeOfTheProcess) {
  queries_.set_process(1, {R"(C:\a\editor.exe)", std::nullopt, std::nullopt, "Editor"});
  queries_.set_process(2, {R"(C:\b\other.exe)", std::nullopt, std::nullopt, "Editor"});
  EXPECT_EQ(resolve(1), "Editor");
  EXPECT_EQ(resolve(2), "Editor");  // two executables, one description
  EXPECT_EQ(queries_.description_lookups(), 2);

  // The file is replaced: the path keeps its first name.
  queries_.set_process(3, {R"(C:\a\editor.exe)", std::nullopt, std::nullopt, "Editor 2"});
  EXPECT_EQ(resolve(3), "Editor");
  EXPECT_EQ(queries_.description_lookups(), 2);
  EXPECT_EQ(queries_.opened(), 3);
  EXPECT_EQ(queries_.closed(), 3);

  // An empty path is never cached.
  queries_.set_process(4, {std::nullopt, "Pkg!App", "Packaged", std::nullopt});
  EXPECT_EQ(resolve(4), "Packaged");
  EXPECT_EQ(resolve(4), "Packaged");
  EXPECT_EQ(queries_.display_name_lookups(), 2);
}

TEST_F(AppIdentityTest, PackagedAppWithoutDisplayNameIsResolvedAgain) {
  queries_.set_process(7, {R"(C:\Program Files\WindowsApps\Mail\mail.exe)", "microsoft.windowscommunicationsapps!Mail",
                           "Mail", "Mail and Calendar Host"});
  // On a thread without COM the shell is not asked, and the lesser name is not kept.
  FakeAppQueries::set_shell_ready_on_this_thread(false);
  EXPECT_EQ(resolve(7), "Mail and Calendar Host");
  EXPECT_EQ(queries_.display_name_lookups(), 0);
  FakeAppQueries::set_shell_ready_on_this_thread(std::nullopt);

  // The capture thread gets the display name, which is then cached.
  std::optional<std::string> on_capture_thread;
  std::thread([&] { on_capture_thread = resolve(7); }).join();
  EXPECT_EQ(on_capture_thread, "Mail");
  FakeAppQueries::set_shell_ready_on_this_thread(false);
  EXPECT_EQ(resolve(7), "Mail");
  EXPECT_EQ(queries_.display_name_lookups(), 1);
  FakeAppQueries::set_shell_ready_on_this_thread(std::nullopt);

  // A shell that knows the id but gives a blank name still counts as answered: the description is cached.
  queries_.set_process(8, {R"(C:\x\blank.exe)", "Blank!App", "  ", "Blank Description"});
  EXPECT_EQ(resolve(8), "Blank Description");
  EXPECT_EQ(resolve(8), "Blank Description");
  EXPECT_EQ(queries_.display_name_lookups(), 2);

  // A failing shell lookup is retried.
  queries_.set_process(9, {R"(C:\x\fail.exe)", "Fail!App", std::nullopt, "Fail Description"});
  EXPECT_EQ(resolve(9), "Fail Description");
  EXPECT_EQ(resolve(9), "Fail Description");
  EXPECT_EQ(queries_.display_name_lookups(), 4);
}

TEST_F(AppIdentityTest, ConcurrentResolutionAgrees) {
  for (std::uint32_t pid = 1; pid <= 50; ++pid) {
    queries_.set_process(pid, {R"(C:\apps\app)" + std::to_string(pid % 10) + ".exe", std::nullopt, std::nullopt,
                               "App " + std::to_string(pid % 10)});
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (std::uint32_t pid = 1; pid <= 50; ++pid) {
        EXPECT_EQ(resolve(pid), "App " + std::to_string(pid % 10));
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(queries_.opened(), queries_.closed());
}

}  // namespace
}  // namespace pendulite
