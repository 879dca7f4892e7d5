// The crash handler against real Win32 (wine in CI): a fixture program installs it and fails in
// each way the agent can; exactly one report appears, in the format the portable sender reads,
// with the marks, the failing thread's name and frames that point into the fixture's functions.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace pendulite {
namespace {

namespace fs = std::filesystem;

fs::path beside_test(const wchar_t* name) {
  wchar_t self[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  return fs::path(std::wstring(self, length)).parent_path() / name;
}

// A folder of its own under the temporary folder, removed at the end.
class TempFolder {
public:
  TempFolder() {
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    path_ = fs::path(base) / ("crash-test-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(next_++));
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  [[nodiscard]] const fs::path& path() const { return path_; }

private:
  static inline int next_ = 0;
  fs::path path_;
};

struct FixtureRun {
  DWORD pid = 0;
  DWORD exit_code = 0;
};

// Runs the fixture to its end; the wait only bounds a hang.
FixtureRun run_fixture(const fs::path& folder, const std::string& kind, const fs::path& offsets) {
  const fs::path fixture = beside_test(L"crash_fixture.exe");
  std::wstring command = L"\"" + fixture.wstring() + L"\" \"" + folder.wstring() + L"\" " +
                         std::wstring(kind.begin(), kind.end()) + L" \"" + offsets.wstring() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  FixtureRun run;
  if (CreateProcessW(fixture.wstring().c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                     &info) == 0) {
    ADD_FAILURE() << "cannot start the fixture: " << GetLastError();
    return run;
  }
  run.pid = info.dwProcessId;
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 120000), WAIT_OBJECT_0);
  GetExitCodeProcess(info.hProcess, &run.exit_code);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return run;
}

std::map<std::string, std::uint64_t> read_offsets(const fs::path& path) {
  std::map<std::string, std::uint64_t> offsets;
  std::ifstream in(path);
  std::string name;
  std::uint64_t offset = 0;
  while (in >> name >> offset) offsets[name] = offset;
  return offsets;
}

struct Report {
  std::string first_line;
  std::multimap<std::string, std::string> fields;
  std::vector<std::string> frames;
};

Report read_report(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  Report report;
  std::getline(in, report.first_line);
  for (std::string line; std::getline(in, line);) {
    const auto colon = line.find(": ");
    if (colon == std::string::npos) continue;
    if (line.substr(0, colon) == "frame") {
      report.frames.push_back(line.substr(colon + 2));
    } else {
      report.fields.emplace(line.substr(0, colon), line.substr(colon + 2));
    }
  }
  return report;
}

std::string field(const Report& report, const std::string& name) {
  const auto found = report.fields.find(name);
  return found == report.fields.end() ? std::string() : found->second;
}

// Whether a frame "<offset> [build-id:<id> ]<module path>" lies in the fixture within `size` bytes
// after the function's start.
bool frame_in(const std::string& frame, std::uint64_t function, std::uint64_t size) {
  if (frame.find("crash_fixture.exe") == std::string::npos) return false;
  const std::uint64_t offset = std::stoull(frame.substr(0, frame.find(' ')), nullptr, 16);
  return offset >= function && offset < function + size;
}

// An invalid argument to the C runtime is not among the cases: msvcrt, which mingw-w64 links, has
// its handler only on Windows itself (wine's msvcrt lacks _set_invalid_parameter_handler).
TEST(Win32CrashHandler, EachFailureLeavesOneReportInTheSendersFormat) {
  struct Case {
    const char* kind;
    DWORD exit_code;
    const char* reason;  // a regular expression
    const char* thread;
    const char* function;  // a frame lies in it
  };
  const Case cases[] = {
      {"native", 0xC0000005,
       R"(EXCEPTION_ACCESS_VIOLATION \(invalid memory access\) code 0xc0000005 writing address 0x10)", "crash_fixture",
       "write_to_an_invalid_address"},
      {"native-on-a-thread", 0xC0000005, R"(EXCEPTION_ACCESS_VIOLATION .* writing address 0x10)", "capture events",
       "write_to_an_invalid_address"},
      {"panic", 3, R"(Pendulite crash test: a fatal error raised from the tray menu)", "crash_fixture", nullptr},
      {"terminate", 3, R"(uncaught exception: nobody catches this)", "crash_fixture", "throw_through_noexcept"},
      {"abort", 3, R"(abort\(\) called)", "crash_fixture", nullptr},
      {"overflow", 0xC00000FD, R"(EXCEPTION_STACK_OVERFLOW \(stack overflow\) code 0xc00000fd)", "overflowing",
       "overflow_the_stack"},
      {"overflow-on-a-bare-thread", 0xC00000FD, R"(EXCEPTION_STACK_OVERFLOW \(stack overflow\) code 0xc00000fd)", "",
       "overflow_the_stack"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    TempFolder temp;
    const fs::path folder = temp.path() / "crashes";
    const fs::path offsets_file = temp.path() / "offsets.txt";
    const FixtureRun run = run_fixture(folder, c.kind, offsets_file);
    EXPECT_EQ(run.exit_code, c.exit_code) << std::hex << run.exit_code;
    std::vector<fs::path> reports;
    for (const auto& entry : fs::directory_iterator(folder)) reports.push_back(entry.path());
    ASSERT_EQ(reports.size(), 1U);
    const std::string name = reports[0].filename().string();
    EXPECT_TRUE(std::regex_match(name, std::regex(std::to_string(run.pid) + R"(-[0-9]{9,}-[0-9a-f]+\.crash)"))) << name;

    const Report report = read_report(reports[0]);
    EXPECT_EQ(report.first_line, "pendulite-crash-report 1");
    EXPECT_EQ(field(report, "database"), "team-db");
    EXPECT_EQ(field(report, "application"), "Pendulite");
    EXPECT_EQ(field(report, "version"), "0.2.6");
    EXPECT_TRUE(std::regex_match(field(report, "reason"), std::regex(c.reason))) << field(report, "reason");
    EXPECT_EQ(field(report, "thread"), c.thread);
    EXPECT_EQ(field(report, "description"), std::string("Pendulite crash test: ") + c.kind);
    EXPECT_EQ(field(report, "key"), "crash-test");
    EXPECT_EQ(field(report, "attribute"), std::string("pendulite.crash_test=") + c.kind);
    ASSERT_FALSE(report.frames.empty());
    for (const std::string& frame : report.frames) {
      // "<offset> [build-id:<id> ]<module path>", or a bare address outside every module.
      EXPECT_TRUE(std::regex_match(frame, std::regex(R"(0x[0-9a-f]+( build-id:[0-9A-F]+)?( .+)?)"))) << frame;
    }
    if (c.function != nullptr) {
      const auto offsets = read_offsets(offsets_file);
      ASSERT_TRUE(offsets.contains(c.function));
      const std::uint64_t function = offsets.at(c.function);
      bool found = false;
      for (const std::string& frame : report.frames) found = found || frame_in(frame, function, 0x80);
      EXPECT_TRUE(found) << "no frame in " << c.function << " at 0x" << std::hex << function << "; first frame "
                         << report.frames.front();
    }
    // The fixture is linked with a build id, which names its debug record.
    bool named = false;
    for (const std::string& frame : report.frames) {
      named = named || std::regex_search(frame, std::regex(R"(build-id:[0-9A-F]{33,} .*crash_fixture\.exe$)"));
    }
    EXPECT_TRUE(named);
  }
}

}  // namespace
}  // namespace pendulite
