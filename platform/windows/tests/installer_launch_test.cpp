// Starting a verified update installer against real Win32 (wine in CI): the installer runs from a
// new folder only this user can reach, with the fixed unattended-update arguments; anything that
// is not a Windows executable is never written or run.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <aclapi.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include "updates/installer_launch.hpp"

namespace pendulite {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path beside_test(const wchar_t* name) {
  wchar_t self[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  return fs::path(std::wstring(self, length)).parent_path() / name;
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Waits for a file with a generous limit that only bounds a hang.
bool wait_for_file(const fs::path& path) {
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (fs::exists(path)) return true;
    std::this_thread::sleep_for(20ms);
  }
  return fs::exists(path);
}

// Wine keeps a file's security descriptor only where the Linux file system stores extended
// attributes for it; elsewhere it shows one made from the file's mode, so the folder's list can be
// checked only on Windows itself.
bool under_wine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// The folder's list is its own (nothing inherited from above) and grants this user alone.
void expect_only_this_user_reaches(const fs::path& folder) {
  PACL acl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(GetNamedSecurityInfoW(folder.wstring().c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                  &acl, nullptr, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(descriptor, &control, &revision);
  EXPECT_NE(control & SE_DACL_PROTECTED, 0);
  ASSERT_NE(acl, nullptr);
  EXPECT_EQ(acl->AceCount, 1);
  void* ace = nullptr;
  ASSERT_NE(GetAce(acl, 0, &ace), 0);
  const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
  EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
  HANDLE token = nullptr;
  ASSERT_NE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token), 0);
  char user_buffer[256];
  DWORD size = sizeof user_buffer;
  ASSERT_NE(GetTokenInformation(token, TokenUser, user_buffer, size, &size), 0);
  CloseHandle(token);
  const auto* user = reinterpret_cast<const TOKEN_USER*>(user_buffer);
  EXPECT_NE(EqualSid(const_cast<DWORD*>(&allowed->SidStart), user->User.Sid), 0);
  LocalFree(descriptor);
}

class InstallerLaunch : public ::testing::Test {
protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    log_ = fs::path(temp) / ("installer-log-" + std::to_string(GetCurrentProcessId()) + ".txt");
    fs::remove(log_);
    SetEnvironmentVariableW(L"PENDULITE_TEST_INSTALLER_LOG", log_.wstring().c_str());
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove(log_, ec);
    if (!started_folder_.empty()) fs::remove_all(started_folder_, ec);
  }
  fs::path log_;
  fs::path started_folder_;
};

TEST_F(InstallerLaunch, RunsTheInstallerFromAPrivateFolderWithTheUpdateArguments) {
  const std::string installer = read_all(beside_test(L"fake_installer.exe"));
  ASSERT_TRUE(start_update_installer(installer, 4242));
  ASSERT_TRUE(wait_for_file(log_));
  std::wifstream in(log_.c_str());
  std::wstring command;
  std::wstring self;
  std::getline(in, command);
  std::getline(in, self);
  const fs::path started(self);
  started_folder_ = started.parent_path();
  EXPECT_EQ(command, L"\"" + self + L"\" /S /UPDATE /PID=4242");
  EXPECT_EQ(read_all(started), installer);
  EXPECT_TRUE(started.filename().wstring().starts_with(L"pendulite-setup")) << started;
  EXPECT_TRUE(started_folder_.filename().wstring().starts_with(L"pendulite-update-")) << started_folder_;

  if (!under_wine()) expect_only_this_user_reaches(started_folder_);
}

TEST_F(InstallerLaunch, APackageThatIsNotAnExecutableIsNeitherWrittenNorRun) {
  for (const std::string& package : {std::string(), std::string("PK\x03\x04 a zip"), std::string("#!/bin/sh\n")}) {
    const auto started = start_update_installer(package, 1);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "the update package is not a Windows installer");
  }
  EXPECT_FALSE(fs::exists(log_));
}

TEST(FinishedUpdateInstallers, AreRemovedUnlessTheirInstallerStillRuns) {
  wchar_t buffer[MAX_PATH];
  GetTempPathW(MAX_PATH, buffer);
  const fs::path temp(buffer);
  const fs::path finished = temp / "pendulite-update-0f0f0f";
  const fs::path running = temp / "pendulite-update-1e1e1e";
  const fs::path other = temp / "pendulite-other-2d2d2d";
  for (const fs::path& folder : {finished, running, other}) {
    fs::create_directories(folder);
    std::ofstream(folder / "pendulite-setup.exe") << "MZ";
  }
  {
    // As Windows holds a running program's file: open, without sharing its deletion.
    const HANDLE in_use = CreateFileW((running / "pendulite-setup.exe").wstring().c_str(), GENERIC_READ,
                                      FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(in_use, INVALID_HANDLE_VALUE);
    remove_finished_update_installers();
    CloseHandle(in_use);
  }
  EXPECT_FALSE(fs::exists(finished));
  EXPECT_TRUE(fs::exists(running / "pendulite-setup.exe"));
  EXPECT_TRUE(fs::exists(other));
  remove_finished_update_installers();
  EXPECT_FALSE(fs::exists(running));
  fs::remove_all(other);
}

}  // namespace
}  // namespace pendulite
