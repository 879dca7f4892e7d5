// The machine as the Win32 shell sees it, against real Win32 (wine in CI): the host name, the known
// folders, the browser, and the log file that stands in for standard error.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "win32_test_support.hpp"
#include "windows/win32_log_file.hpp"
#include "windows/win32_system_info.hpp"
#include "windows/win32_url_opener.hpp"

namespace pendulite {
namespace {

namespace fs = std::filesystem;

TEST(Win32SystemInfo, TheFoldersAreTheApplicationsOwnUnderRoamingAndLocalApplicationData) {
  Win32SystemInfo system;
  const auto data = system.data_folder();
  ASSERT_TRUE(data) << data.error();
  EXPECT_EQ(data->filename(), L"com.brightmaplelabs.pendulite");
  EXPECT_EQ(data->parent_path().filename(), L"Roaming");
  EXPECT_TRUE(data->is_absolute());
  const auto logs = system.log_folder();
  ASSERT_TRUE(logs) << logs.error();
  EXPECT_EQ(logs->filename(), L"logs");
  EXPECT_EQ(logs->parent_path().filename(), L"com.brightmaplelabs.pendulite");
  EXPECT_EQ(logs->parent_path().parent_path().filename(), L"Local");
  EXPECT_EQ(logs->parent_path().parent_path().parent_path(), data->parent_path().parent_path())
      << "both in the user's AppData";
}

TEST(Win32SystemInfo, TheHostNameIsTheComputersDnsName) {
  const auto name = Win32SystemInfo().host_name();
  ASSERT_TRUE(name.has_value());
  EXPECT_FALSE(name->empty());
  // Under wine it is the Linux host's name, up to its first dot.
  std::ifstream linux_name("Z:\\etc\\hostname");
  std::string expected;
  if (test::running_on_wine() && std::getline(linux_name, expected) && !expected.empty()) {
    EXPECT_EQ(*name, expected.substr(0, expected.find('.')));
  }
}

TEST(Win32UrlOpener, OnlyWebAddressesGoToTheShell) {
  const std::map<std::string, bool> cases{
      {"https://auth.example.com/authorize?client_id=a&state=b", true},
      {"http://127.0.0.1:53682/callback", true},
      {"HTTPS://EXAMPLE.COM/", true},
      {"https://", false},
      {"file:///C:/Windows/notepad.exe", false},
      {"C:\\Windows\\notepad.exe", false},
      {"notepad.exe", false},
      {"javascript:alert(1)", false},
      {"mailto:someone@example.com", false},
      {"https://example.com/a b", false},
      {"https://example.com/\" --new-window", false},
      {"https://example.com/\nnext", false},
      {"", false},
  };
  for (const auto& [url, opened] : cases) {
    SCOPED_TRACE(url);
    EXPECT_EQ(!refused_url(url).has_value(), opened);
  }
  Win32UrlOpener opener;
  EXPECT_EQ(opener.open_url("file:///C:/Windows/notepad.exe").error(),
            "only http and https addresses are opened in the browser");
  EXPECT_EQ(opener.open_url("https://example.com/\" --flag").error(),
            "the address holds a space, a quote or a control character");
}

// The handler of http addresses for the length of a test: the tiny app, which takes the address as its
// window title. Only in wine's throw-away prefix, where the machine's class is the one the shell reads
// (HKCU's classes are not merged in); a real Windows user's browser choice is never touched.
class HttpHandler {
public:
  HttpHandler() {
    if (!test::running_on_wine()) return;
    DWORD size = sizeof saved_;
    had_ = RegGetValueW(HKEY_LOCAL_MACHINE, kKey, nullptr, RRF_RT_REG_SZ, nullptr, saved_, &size) == ERROR_SUCCESS;
    const std::wstring command = L"\"" + test::fixture_path(L"tiny_app_one.exe") + L"\" \"%1\"";
    set_ = write(command.c_str());
  }
  ~HttpHandler() {
    if (!set_) return;
    if (had_) {
      write(saved_);
    } else {
      RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kKey, nullptr);
    }
  }
  HttpHandler(const HttpHandler&) = delete;
  HttpHandler& operator=(const HttpHandler&) = delete;
  [[nodiscard]] bool set() const { return set_; }

private:
  static bool write(const wchar_t* command) {
    return RegSetKeyValueW(HKEY_LOCAL_MACHINE, kKey, nullptr, REG_SZ, command,
                           static_cast<DWORD>((std::wcslen(command) + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
  }
  static constexpr const wchar_t* kKey = L"Software\\Classes\\http\\shell\\open\\command";
  wchar_t saved_[1024] = {};
  bool had_ = false;
  bool set_ = false;
};

HWND tiny_app_titled(const std::wstring& title) { return FindWindowW(L"PenduliteTinyApp", title.c_str()); }

TEST(Win32UrlOpener, AWebAddressReachesTheHandlerOfHttpWhole) {
  HttpHandler handler;
  if (!handler.set()) GTEST_SKIP() << "the browser is the user's own here: nothing is opened";
  const std::wstring address = L"http://127.0.0.1:9/callback?code=a%20b&state=c";
  const auto opened = Win32UrlOpener().open_url("http://127.0.0.1:9/callback?code=a%20b&state=c");
  ASSERT_TRUE(opened) << opened.error();
  HWND window = nullptr;
  ASSERT_TRUE(test::wait_for([&] { return (window = tiny_app_titled(address)) != nullptr; }))
      << "the handler was not started with the address";
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid)) {
    TerminateProcess(process, 0);
    WaitForSingleObject(process, 30000);
    CloseHandle(process);
  }
}

// A scratch folder of this test alone, removed afterwards.
class ScratchFolder {
public:
  ScratchFolder() {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    path_ = fs::path(temp) /
            (L"pendulite-log-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++count_));
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  [[nodiscard]] const fs::path& path() const { return path_; }

private:
  static inline int count_ = 0;
  fs::path path_;
};

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(Win32LogFile, TheLogIsMovedAsideOnceOverOneMebibyteKeepingThreeOlderOnes) {
  const std::string big(kLogRotateBytes + 1, 'x');
  const std::string limit(kLogRotateBytes, 'y');
  struct Case {
    const char* name;
    std::map<int, std::string> before;  // generation → content
    std::map<int, std::string> after;
  };
  const std::vector<Case> cases{
      {"no log yet", {}, {}},
      {"a small log stays", {{0, "small\n"}}, {{0, "small\n"}}},
      {"exactly the limit stays", {{0, limit}}, {{0, limit}}},
      {"one byte over moves aside", {{0, big}}, {{1, big}}},
      {"the generations shift", {{0, big}, {1, "one"}, {2, "two"}}, {{1, big}, {2, "one"}, {3, "two"}}},
      {"the oldest is dropped", {{0, big}, {1, "one"}, {2, "two"}, {3, "three"}}, {{1, big}, {2, "one"}, {3, "two"}}},
      {"a gap is kept", {{0, big}, {2, "two"}}, {{1, big}, {3, "two"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    for (const auto& [generation, text] : c.before) write_file(log_file_path(folder.path(), generation), text);
    const auto rotated = rotate_log_files(folder.path());
    ASSERT_TRUE(rotated) << rotated.error();
    for (int generation = 0; generation <= kLogGenerations + 1; ++generation) {
      const fs::path file = log_file_path(folder.path(), generation);
      const auto expected = c.after.find(generation);
      if (expected == c.after.end()) {
        EXPECT_FALSE(fs::exists(file)) << file;
      } else {
        EXPECT_EQ(read_file(file), expected->second) << file;
      }
    }
  }
  EXPECT_EQ(log_file_path(L"C:\\logs", 0), fs::path(L"C:\\logs\\pendulite.log"));
  EXPECT_EQ(log_file_path(L"C:\\logs", 2), fs::path(L"C:\\logs\\pendulite.2.log"));
}

TEST(Win32LogFile, AProgramWithoutAConsoleWritesItsStandardErrorToTheLogWholeLineByLine) {
  ScratchFolder scratch;
  const fs::path folder = scratch.path() / L"com.brightmaplelabs.pendulite" / L"logs";
  fs::create_directories(folder);
  const std::string earlier(kLogRotateBytes + 10, 'e');
  write_file(log_file_path(folder), earlier);
  constexpr int kThreads = 4;
  constexpr int kLines = 300;
  ASSERT_EQ(test::run_fixture(L"shell_probe.exe", L"log \"" + folder.native() + L"\" " + std::to_wstring(kThreads) +
                                                      L" " + std::to_wstring(kLines)),
            0U);
  EXPECT_EQ(read_file(log_file_path(folder, 1)), earlier) << "the full log was moved aside first";
  std::istringstream log(read_file(log_file_path(folder)));
  std::set<std::string> lines;
  std::string line;
  int count = 0;
  while (std::getline(log, line)) {
    ++count;
    lines.insert(line);
  }
  EXPECT_EQ(count, kThreads * kLines + 2);
  for (int t = 0; t < kThreads; ++t) {
    for (int n = 0; n < kLines; ++n) {
      const std::string expected =
          "pendulite: thread " + std::to_string(t) + " line " + std::to_string(n) + " of the probe's standard error";
      ASSERT_TRUE(lines.contains(expected)) << expected;
    }
  }
  EXPECT_TRUE(lines.contains("pendulite: through fputs"));
  EXPECT_TRUE(lines.contains("pendulite: through the standard handle"));
  EXPECT_FALSE(read_file(log_file_path(folder)).contains('\r')) << "lines end as they were written";

  // The next start appends to a log under the limit.
  ASSERT_EQ(test::run_fixture(L"shell_probe.exe", L"log \"" + folder.native() + L"\" 1 1"), 0U);
  const std::string appended = read_file(log_file_path(folder));
  EXPECT_EQ(std::count(appended.begin(), appended.end(), '\n'), kThreads * kLines + 2 + 3);
}

TEST(Win32LogFile, AFolderThatCannotBeMadeIsAnError) {
  ScratchFolder scratch;
  write_file(scratch.path() / L"file", "in the way");
  const auto redirected = redirect_standard_error_to_log(scratch.path() / L"file" / L"logs");
  ASSERT_FALSE(redirected);
  EXPECT_TRUE(redirected.error().starts_with("cannot create the log folder ")) << redirected.error();
}

}  // namespace
}  // namespace pendulite
