// pendulite.exe: the Win32 platform behind the agent. A GUI program: no console, standard error goes
// to the log file, and the main window is a tab of the user's own browser served from loopback.
// windows.h first: the other system headers rely on its definitions.
#include <windows.h>

#include <shellapi.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "browser_main_window.hpp"
#include "build_config.hpp"
#include "command_line.hpp"
#include "crash/crash_handler_wiring.hpp"
#include "crash/crash_report.hpp"
#include "crash/crash_settings.hpp"
#include "crypto/random.hpp"
#include "gzip_asset.hpp"
#include "http/winhttp_http_client.hpp"
#include "startup.hpp"
#include "thread/agent_thread.hpp"
#include "updates/installer_launch.hpp"
#include "updates/restart.hpp"
#include "windows/win32_app_queries.hpp"
#include "windows/win32_crash_handler.hpp"
#include "windows/win32_credential_store.hpp"
#include "windows/win32_event_loop.hpp"
#include "windows/win32_global_shortcuts.hpp"
#include "windows/win32_log_file.hpp"
#include "windows/win32_login_start.hpp"
#include "windows/win32_system_info.hpp"
#include "windows/win32_text.hpp"
#include "windows/win32_tray_icon.hpp"
#include "windows/win32_url_opener.hpp"
#include "windows/win32_window_system.hpp"

namespace {

// The executable's own path, from which its companion files (the icons) are found.
std::filesystem::path own_executable() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

// Reports left by an earlier run go out in the background; a start never waits for them. Gives the
// database the reporter sends to, or none when reporting is off.
std::optional<std::string> start_crash_reporter(const pendulite::SystemInfo& system, std::stop_token exiting,
                                                std::jthread& sender) {
  using namespace pendulite;
  auto database = crash_database(std::getenv(kCrashDatabaseVariable));
  if (!database) return std::nullopt;
  auto logs = system.log_folder();
  if (!logs) {
    std::fprintf(stderr, "pendulite: crash reporting is off: %s\n", logs.error().c_str());
    return std::nullopt;
  }
  const auto folder = logs->parent_path() / "crashes";
  if (auto installed = Win32CrashHandler::install(folder, {*database, "Pendulite", build::kVersion}); !installed) {
    std::fprintf(stderr, "pendulite: crash reporting is off: %s\n", installed.error().c_str());
    return std::nullopt;
  }
  // Every thread the agent starts gets its name and its reserve of stack for the report.
  set_thread_hooks(ThreadHooks{.enter = Win32CrashHandler::enter_thread, .leave = Win32CrashHandler::leave_thread});
  sender = start_thread("crash sender", [folder, exiting] {
    WinHttpClient http(WinHttpLimits{}, exiting);
    // A mingw build carries no PDB: frames go out as module and offset, resolved where the build is kept.
    (void)send_pending_crash_reports(folder, http, build::kCrashReportUrl,
                                     [](const CrashFrame&) { return std::optional<std::string>(); });
  });
  return database;
}

int run_pendulite(std::filesystem::path& restart) {
  using namespace pendulite;
  Win32SystemInfo system;
  std::stop_source exiting;
  std::jthread crash_sender;
  const auto crash_database = start_crash_reporter(system, exiting.get_token(), crash_sender);
  Win32EventLoop loop;
  Win32UrlOpener browser;
  BrowserWindowOptions window_options;
  window_options.assets = browser_window_web_assets();
  window_options.random = [](std::span<std::uint8_t> out) { return random_bytes(out); };
  BrowserMainWindow window(loop, browser, std::move(window_options));
  SystemClock clock;
  Win32CredentialStore credentials;
  Platform platform{loop, window, browser, system, clock, credentials, nullptr};
  platform.make_http_client = [&platform] {
    return std::make_shared<WinHttpClient>(WinHttpLimits{}, platform.shutdown.get_token());
  };
  auto windows = std::make_shared<Win32WindowSystem>();
  platform.windows = windows;
  platform.apps = std::make_shared<Win32AppQueries>();
  Win32TrayIcon tray(loop);
  platform.tray = &tray;
  Win32GlobalShortcuts shortcuts(loop);
  platform.shortcuts = &shortcuts;
  Win32LoginStart login_start;
  platform.login_start = &login_start;
  if (const auto executable = own_executable(); !executable.empty()) {
    platform.window_icon = executable.parent_path() / "pendulite.ico";
  }
  wire_crash_reporting<Win32CrashHandler>(platform, crash_database);
  const int code = run_agent(platform);
  exiting.request_stop();
  restart = platform.restart_executable;
  return code;
}

// --help and --version answer where the program's output goes: a file or a pipe it was given, or the
// console that started it.
void print_output(const std::string& text) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) {
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
    out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
  }
  DWORD written = 0;
  DWORD mode = 0;
  if (GetConsoleMode(out, &mode)) {
    const std::wstring wide = pendulite::utf8_to_utf16(text);
    WriteConsoleW(out, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
  } else {
    WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  using namespace pendulite;
  int count = 0;
  LPWSTR* wide_arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> texts;
  for (int i = 0; i < count; ++i) texts.push_back(utf16_to_utf8(wide_arguments[i]));
  LocalFree(wide_arguments);
  const std::vector<std::string_view> arguments(texts.begin(), texts.end());
  const auto command_line = parse_command_line(arguments, build::kVersion);
  if (command_line.action != CommandLine::Action::Run) {
    print_output(command_line.text);
    return command_line.exit_code;
  }
  // A GUI program has no standard error of its own: everything the agent says goes to its log.
  if (auto logs = Win32SystemInfo().log_folder(); logs) {
    if (auto opened = redirect_standard_error_to_log(*logs); !opened) {
      OutputDebugStringW(utf8_to_utf16("pendulite: no log file: " + opened.error()).c_str());
    }
  }
  std::fputs(command_line.text.c_str(), stderr);
  // Installers of earlier updates have done their work once this version runs.
  if (build::kUpdaterEnabled) remove_finished_update_installers();
  std::filesystem::path restart;
  const int code = run_pendulite(restart);
  if (restart.empty()) return code;
  restart_into(restart);
  return 1;
}
