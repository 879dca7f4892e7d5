#include "windows/win32_crash_handler.hpp"

#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>

#include "windows/win32_text.hpp"

namespace pendulite {
namespace {

// Everything the writer reads is prepared in these fixed buffers beforehand: a crashing process
// can not be trusted to allocate.
constexpr std::size_t kText = 512;
constexpr std::size_t kFrames = 64;
constexpr std::size_t kThreadNames = 64;
constexpr std::size_t kThreadNameBytes = 64;
constexpr const char* kHexDigitsLower = "0123456789abcdef";
constexpr const char* kHexDigitsUpper = "0123456789ABCDEF";

// The exit status of a process the reporter ends after an abort, as the C runtime's abort() has it.
constexpr UINT kAbortStatus = 3;
// An invalid argument to the C runtime, as Windows itself reports it.
constexpr UINT kInvalidParameterStatus = 0xC0000417;
// How long a failing thread waits for the writer before it ends the process without a report: the
// writer never takes this long unless it is stuck on a lock the failing thread holds.
constexpr DWORD kWriterPatienceMs = 30000;
// What each agent thread keeps in reserve for the dispatch of its own stack overflow.
constexpr ULONG kStackGuaranteeBytes = 64 * 1024;

struct Context {
  wchar_t folder[kText];
  char database[kText];
  char application[kText];
  char version[kText];
  char description[kText];
  char key[kText];
  char attribute[kText];  // "name=value"
  char fatal_message[kText];
  char main_thread_name[kThreadNameBytes];
  DWORD main_thread_id;
};

// What the failing thread hands the writer: its register state, its stack's bounds (nothing
// outside them is read), and the exception when there is one.
struct Request {
  CONTEXT context;
  const EXCEPTION_RECORD* exception;
  DWORD thread_id;
  ULONG_PTR stack_low;
  ULONG_PTR stack_high;
};

// The names of the agent's threads, written when each starts; a slot is free while its id is 0.
struct ThreadName {
  std::atomic<DWORD> id;
  char name[kThreadNameBytes];
};

using GetThreadDescriptionFunction = HRESULT(WINAPI*)(HANDLE, PWSTR*);
using SetThreadDescriptionFunction = HRESULT(WINAPI*)(HANDLE, PCWSTR);
using InvalidParameterHandler = void(__cdecl*)(const wchar_t*, const wchar_t*, const wchar_t*, unsigned, uintptr_t);
using SetInvalidParameterHandlerFunction = InvalidParameterHandler(__cdecl*)(InvalidParameterHandler);
using SetAbortBehaviorFunction = unsigned(__cdecl*)(unsigned, unsigned);

Context g_context{};
Request g_request{};
ThreadName g_thread_names[kThreadNames];
std::atomic<bool> g_running{false};
std::atomic<bool> g_handling{false};
HANDLE g_wake = nullptr;
HANDLE g_written = nullptr;
HANDLE g_writer = nullptr;
DWORD g_writer_id = 0;
LPTOP_LEVEL_EXCEPTION_FILTER g_previous_filter = nullptr;

void copy_text(char (&target)[kText], std::string_view text) {
  const std::size_t size = std::min(text.size(), kText - 1);
  std::memcpy(target, text.data(), size);
  target[size] = '\0';
  // A line break would start a new field of the report.
  for (std::size_t i = 0; i < size; ++i) {
    if (target[i] == '\n' || target[i] == '\r') target[i] = ' ';
  }
}

template <std::size_t N>
void copy_name(char (&target)[N], std::string_view text) {
  const std::size_t size = std::min(text.size(), N - 1);
  std::memcpy(target, text.data(), size);
  target[size] = '\0';
  for (std::size_t i = 0; i < size; ++i) {
    if (target[i] == '\n' || target[i] == '\r') target[i] = ' ';
  }
}

template <class Function>
Function find_function(HMODULE module, const char* name) {
  if (module == nullptr) return nullptr;
  // The documented way to reach an export by name: the address comes back untyped.
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// Thread descriptions exist since Windows 10 1607; before, threads go unnamed.
GetThreadDescriptionFunction get_thread_description() {
  static const auto function =
      find_function<GetThreadDescriptionFunction>(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription");
  return function;
}
SetThreadDescriptionFunction set_thread_description() {
  static const auto function =
      find_function<SetThreadDescriptionFunction>(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription");
  return function;
}

// Buffered output through WriteFile; no allocation.
class ReportWriter {
public:
  explicit ReportWriter(HANDLE file) : file_(file) {}
  ReportWriter(const ReportWriter&) = delete;
  ReportWriter& operator=(const ReportWriter&) = delete;
  ~ReportWriter() { flush(); }

  void put(const char* text) {
    for (; *text != '\0'; ++text) {
      if (size_ == sizeof buffer_) flush();
      buffer_[size_++] = *text;
    }
  }
  void put_hex(std::uint64_t value) {
    char digits[2 + 2 * sizeof value + 1];
    char* end = digits + sizeof digits - 1;
    *end = '\0';
    char* at = end;
    do {
      *--at = kHexDigitsLower[value & 15];
      value >>= 4;
    } while (value != 0);
    *--at = 'x';
    *--at = '0';
    put(at);
  }
  void field(const char* name, const char* value) {
    put(name);
    put(": ");
    put(value);
    put("\n");
  }
  void flush() {
    const char* at = buffer_;
    while (size_ > 0) {
      DWORD written = 0;
      if (WriteFile(file_, at, static_cast<DWORD>(size_), &written, nullptr) == 0 || written == 0) break;
      at += written;
      size_ -= written;
    }
    size_ = 0;
  }

private:
  HANDLE file_;
  char buffer_[4096];
  std::size_t size_ = 0;
};

// Appends text to a fixed wide path buffer, cutting at its end.
struct PathBuilder {
  wchar_t text[kText + 96];
  std::size_t size = 0;
  void append(const wchar_t* part) {
    for (; *part != L'\0' && size + 1 < std::size(text); ++part) text[size++] = *part;
    text[size] = L'\0';
  }
  void append_number(std::uint64_t value, unsigned base) {
    wchar_t digits[24];
    wchar_t* at = digits + std::size(digits) - 1;
    *at = L'\0';
    do {
      *--at = static_cast<wchar_t>(kHexDigitsLower[value % base]);
      value /= base;
    } while (value != 0);
    append(at);
  }
};

std::uint64_t seconds_since_1970() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  const std::uint64_t ticks = (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  // FILETIME counts 100 ns from 1601.
  constexpr std::uint64_t kFrom1601To1970 = 116444736000000000ULL;
  return ticks >= kFrom1601To1970 ? (ticks - kFrom1601To1970) / 10000000ULL : 0;
}

// "<folder>\<pid>-<seconds>-<random>.crash", created only when no file of that name exists (a link
// of that name is not followed either): a process id comes round again, and a report an earlier
// process left must neither be overwritten nor keep this one from being written.
HANDLE open_report() {
  std::uint32_t counter = 0;
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::uint32_t random = 0;
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&random), sizeof random,
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      random = counter++;
    }
    PathBuilder path;
    path.append(g_context.folder);
    path.append(L"\\");
    path.append_number(GetCurrentProcessId(), 10);
    path.append(L"-");
    path.append_number(seconds_since_1970(), 10);
    path.append(L"-");
    path.append_number(random, 16);
    path.append(L".crash");
    HANDLE file = CreateFileW(path.text, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) return file;
  }
  return INVALID_HANDLE_VALUE;
}

const char* exception_name(DWORD code) {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
      return "EXCEPTION_ACCESS_VIOLATION (invalid memory access)";
    case EXCEPTION_STACK_OVERFLOW:
      return "EXCEPTION_STACK_OVERFLOW (stack overflow)";
    case EXCEPTION_IN_PAGE_ERROR:
      return "EXCEPTION_IN_PAGE_ERROR (a page could not be read in)";
    case EXCEPTION_ILLEGAL_INSTRUCTION:
      return "EXCEPTION_ILLEGAL_INSTRUCTION (illegal instruction)";
    case EXCEPTION_PRIV_INSTRUCTION:
      return "EXCEPTION_PRIV_INSTRUCTION (privileged instruction)";
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
      return "EXCEPTION_INT_DIVIDE_BY_ZERO (integer division by zero)";
    case EXCEPTION_INT_OVERFLOW:
      return "EXCEPTION_INT_OVERFLOW (integer overflow)";
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
    case EXCEPTION_FLT_INVALID_OPERATION:
    case EXCEPTION_FLT_OVERFLOW:
    case EXCEPTION_FLT_UNDERFLOW:
    case EXCEPTION_FLT_INEXACT_RESULT:
    case EXCEPTION_FLT_DENORMAL_OPERAND:
    case EXCEPTION_FLT_STACK_CHECK:
      return "floating-point exception";
    case EXCEPTION_DATATYPE_MISALIGNMENT:
      return "EXCEPTION_DATATYPE_MISALIGNMENT (misaligned data)";
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
      return "EXCEPTION_ARRAY_BOUNDS_EXCEEDED (array bounds exceeded)";
    case EXCEPTION_BREAKPOINT:
      return "EXCEPTION_BREAKPOINT (breakpoint)";
    case EXCEPTION_NONCONTINUABLE_EXCEPTION:
      return "EXCEPTION_NONCONTINUABLE_EXCEPTION (continued after a non-continuable exception)";
    case 0xC0000374:
      return "STATUS_HEAP_CORRUPTION (heap corruption)";
    default:
      return "unhandled exception";
  }
}

void put_reason(ReportWriter& out) {
  if (g_context.fatal_message[0] != '\0') {
    out.field("reason", g_context.fatal_message);
    return;
  }
  const EXCEPTION_RECORD* exception = g_request.exception;
  if (exception == nullptr) {
    out.field("reason", "abort() called");
    return;
  }
  out.put("reason: ");
  out.put(exception_name(exception->ExceptionCode));
  out.put(" code ");
  out.put_hex(exception->ExceptionCode);
  if ((exception->ExceptionCode == EXCEPTION_ACCESS_VIOLATION || exception->ExceptionCode == EXCEPTION_IN_PAGE_ERROR) &&
      exception->NumberParameters >= 2) {
    const ULONG_PTR how = exception->ExceptionInformation[0];
    out.put(how == 0 ? " reading " : how == 1 ? " writing " : how == 8 ? " executing " : " at ");
    out.put("address ");
    out.put_hex(exception->ExceptionInformation[1]);
  }
  out.put("\n");
}

// The name of the failing thread: as the agent named it when it started, else the description
// Windows keeps for it.
void put_thread(ReportWriter& out) {
  const DWORD id = g_request.thread_id;
  if (id == g_context.main_thread_id && g_context.main_thread_name[0] != '\0') {
    out.field("thread", g_context.main_thread_name);
    return;
  }
  for (const ThreadName& slot : g_thread_names) {
    if (slot.id.load(std::memory_order_acquire) == id && slot.name[0] != '\0') {
      out.field("thread", slot.name);
      return;
    }
  }
  const auto get_description = get_thread_description();
  if (get_description == nullptr) return;
  HANDLE thread = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, id);
  if (thread == nullptr) return;
  PWSTR description = nullptr;
  if (SUCCEEDED(get_description(thread, &description)) && description != nullptr) {
    char name[kThreadNameBytes];
    const int size = WideCharToMultiByte(CP_UTF8, 0, description, -1, name, sizeof name, nullptr, nullptr);
    if (size > 1) {
      name[sizeof name - 1] = '\0';
      for (char& c : name) {
        if (c == '\n' || c == '\r') c = ' ';
      }
      out.field("thread", name);
    }
    LocalFree(description);
  }
  CloseHandle(thread);
}

// The debug record's key that a symbol store finds the module's symbols by (the GUID and age of its
// CodeView record; mingw's linker writes one with --build-id), read from the loaded image.
void module_build_id(HMODULE module, char (&out)[48]) {
  out[0] = '\0';
  const auto* base = reinterpret_cast<const unsigned char*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  if (dos->e_magic != IMAGE_DOS_SIGNATURE) return;
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  if (nt->Signature != IMAGE_NT_SIGNATURE || nt->OptionalHeader.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_DEBUG) {
    return;
  }
  const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_DEBUG];
  if (directory.VirtualAddress == 0 || directory.Size < sizeof(IMAGE_DEBUG_DIRECTORY)) return;
  const auto* entries = reinterpret_cast<const IMAGE_DEBUG_DIRECTORY*>(base + directory.VirtualAddress);
  const std::size_t count = directory.Size / sizeof(IMAGE_DEBUG_DIRECTORY);
  for (std::size_t i = 0; i < count; ++i) {
    const IMAGE_DEBUG_DIRECTORY& entry = entries[i];
    if (entry.Type != IMAGE_DEBUG_TYPE_CODEVIEW || entry.AddressOfRawData == 0 || entry.SizeOfData < 24) continue;
    const unsigned char* record = base + entry.AddressOfRawData;
    if (std::memcmp(record, "RSDS", 4) != 0) continue;
    GUID guid;
    DWORD age = 0;
    std::memcpy(&guid, record + 4, sizeof guid);
    std::memcpy(&age, record + 20, sizeof age);
    std::size_t at = 0;
    auto hex = [&](std::uint64_t value, int digits) {
      for (int d = digits - 1; d >= 0; --d) out[at++] = kHexDigitsUpper[(value >> (4 * d)) & 15];
    };
    hex(guid.Data1, 8);
    hex(guid.Data2, 4);
    hex(guid.Data3, 4);
    for (unsigned char byte : guid.Data4) hex(byte, 2);
    // The age without leading zeros, as symbol stores write it.
    int age_digits = 1;
    while (age_digits < 8 && (age >> (4 * age_digits)) != 0) ++age_digits;
    hex(age, age_digits);
    out[at] = '\0';
    return;
  }
}

void put_frame(ReportWriter& out, std::uint64_t site) {
  out.put("frame: ");
  HMODULE module = nullptr;
  wchar_t wide_path[kText];
  char path[3 * kText];
  if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCWSTR>(site), &module) != 0 &&
      module != nullptr) {
    const DWORD length = GetModuleFileNameW(module, wide_path, static_cast<DWORD>(std::size(wide_path)));
    const int size = length == 0 ? 0
                                 : WideCharToMultiByte(CP_UTF8, 0, wide_path, static_cast<int>(length), path,
                                                       static_cast<int>(sizeof path - 1), nullptr, nullptr);
    path[size > 0 ? size : 0] = '\0';
    out.put_hex(site - reinterpret_cast<std::uintptr_t>(module));
    char build_id[48];
    module_build_id(module, build_id);
    if (build_id[0] != '\0') {
      out.put(" build-id:");
      out.put(build_id);
    }
    out.put(" ");
    // The path stays on this machine; only the file name leaves it.
    out.put(path);
  } else {
    out.put_hex(site);
  }
  out.put("\n");
}

bool on_stack(std::uint64_t address) { return address >= g_request.stack_low && address < g_request.stack_high; }

// Walks the failing thread's stack with the unwind tables every x64 module carries, from a copy of
// its registers; no symbol engine is started in a crashing process.
void put_frames(ReportWriter& out) {
  CONTEXT context = g_request.context;
  for (std::size_t i = 0; i < kFrames; ++i) {
    const std::uint64_t pc = context.Rip;
    if (pc == 0) break;
    // A return address points after the call; one byte back names the calling line.
    put_frame(out, i == 0 ? pc : pc - 1);
    const std::uint64_t sp = context.Rsp;
    DWORD64 image_base = 0;
    PRUNTIME_FUNCTION function = RtlLookupFunctionEntry(pc, &image_base, nullptr);
    if (function == nullptr) {
      // A leaf function: the return address is on top of the stack.
      if (!on_stack(sp) || !on_stack(sp + 7)) break;
      context.Rip = *reinterpret_cast<const DWORD64*>(sp);
      context.Rsp = sp + 8;
    } else {
      PVOID handler_data = nullptr;
      DWORD64 establisher = 0;
      RtlVirtualUnwind(UNW_FLAG_NHANDLER, image_base, pc, function, &context, &handler_data, &establisher, nullptr);
    }
    if (!on_stack(context.Rsp) || (context.Rip == pc && context.Rsp == sp)) break;
  }
}

void write_report() {
  HANDLE file = open_report();
  if (file == INVALID_HANDLE_VALUE) return;
  {
    ReportWriter out(file);
    out.put("pendulite-crash-report 1\n");
    out.field("database", g_context.database);
    out.field("application", g_context.application);
    out.field("version", g_context.version);
    put_reason(out);
    put_thread(out);
    if (g_context.description[0] != '\0') out.field("description", g_context.description);
    if (g_context.key[0] != '\0') out.field("key", g_context.key);
    if (g_context.attribute[0] != '\0') out.field("attribute", g_context.attribute);
    out.flush();
    put_frames(out);
  }
  FlushFileBuffers(file);
  CloseHandle(file);
}

DWORD WINAPI writer_main(void*) {
  for (;;) {
    if (WaitForSingleObject(g_wake, INFINITE) != WAIT_OBJECT_0) return 1;
    write_report();
    SetEvent(g_written);
  }
}

// Has the report written for the calling thread's failure. Only the first failure is reported;
// a second thread failing meanwhile waits for the end the first one brings.
void report(const EXCEPTION_RECORD* exception, const CONTEXT& context) {
  if (g_handling.exchange(true)) {
    // The writer itself failed: its report is lost, and the process ends with this failure.
    if (GetCurrentThreadId() == g_writer_id) return;
    Sleep(kWriterPatienceMs * 2);
    return;
  }
  g_request.context = context;
  g_request.exception = exception;
  g_request.thread_id = GetCurrentThreadId();
  GetCurrentThreadStackLimits(&g_request.stack_low, &g_request.stack_high);
  if (g_writer != nullptr && SetEvent(g_wake) != 0) {
    HANDLE waits[2] = {g_written, g_writer};
    const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, kWriterPatienceMs);
    if (woke != WAIT_OBJECT_0 + 1) return;
  }
  // No writer thread (it never started, or the process is ending and it is gone): this one writes.
  write_report();
}

[[noreturn]] void end_process(UINT status) {
  TerminateProcess(GetCurrentProcess(), status);
  // TerminateProcess does not return for the calling process; this is never reached.
  _exit(static_cast<int>(status));
}

// Reports this thread's failure from here, with the registers as they are now.
void report_here() {
  CONTEXT context{};
  RtlCaptureContext(&context);
  report(nullptr, context);
}

bool is_gcc_exception(DWORD code) {
  // The unwinder of GCC's C++ exceptions raises these on its way; a C++ exception nobody catches
  // comes back from there and ends in std::terminate, which reports it with its message.
  return (code & 0xF0FFFFFFU) == 0x20474343U;
}

LONG WINAPI on_unhandled_exception(EXCEPTION_POINTERS* pointers) {
  if (is_gcc_exception(pointers->ExceptionRecord->ExceptionCode)) {
    return g_previous_filter != nullptr ? g_previous_filter(pointers) : EXCEPTION_CONTINUE_SEARCH;
  }
  report(pointers->ExceptionRecord, *pointers->ContextRecord);
  // The process ends with the exception's code, without the system's error dialog.
  return EXCEPTION_EXECUTE_HANDLER;
}

// A stack overflow is reported before any frame's handler runs: the dispatch of the exception runs
// on what is left of the thread's stack, and by the time the unhandled-exception filter would be
// reached there may be none. Nothing in the agent recovers from an overflow, so nothing is lost by
// not waiting for one.
LONG WINAPI on_first_chance_exception(EXCEPTION_POINTERS* pointers) {
  if (pointers->ExceptionRecord->ExceptionCode != EXCEPTION_STACK_OVERFLOW) return EXCEPTION_CONTINUE_SEARCH;
  report(pointers->ExceptionRecord, *pointers->ContextRecord);
  end_process(EXCEPTION_STACK_OVERFLOW);
}

void on_abort_signal(int) {
  report_here();
  // abort() would go on to show its message box in a program without a console.
  end_process(kAbortStatus);
}

void on_terminate() {
  if (g_context.fatal_message[0] == '\0') {
    if (auto current = std::current_exception()) {
      try {
        std::rethrow_exception(current);
      } catch (const std::exception& error) {
        copy_text(g_context.fatal_message, std::string("uncaught exception: ") + error.what());
      } catch (...) {
        copy_text(g_context.fatal_message, "uncaught exception of an unknown type");
      }
    } else {
      copy_text(g_context.fatal_message, "std::terminate called");
    }
  }
  report_here();
  end_process(kAbortStatus);
}

void __cdecl on_invalid_parameter(const wchar_t*, const wchar_t*, const wchar_t*, unsigned, uintptr_t) {
  if (g_context.fatal_message[0] == '\0') {
    copy_text(g_context.fatal_message, "an invalid argument was passed to a C runtime function");
  }
  report_here();
  end_process(kInvalidParameterStatus);
}

// The C runtime the program runs with (msvcrt or the UCRT), where its handlers are set.
HMODULE c_runtime() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&std::signal), &module);
  return module;
}

std::string executable_stem() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring name(path, length);
  name = name.substr(name.find_last_of(L"\\/") + 1);
  if (const auto dot = name.rfind(L'.'); dot != std::wstring::npos) name.resize(dot);
  return utf16_to_utf8(name);
}

}  // namespace

std::expected<void, std::string> Win32CrashHandler::install(const std::filesystem::path& folder,
                                                            const CrashIdentity& identity) {
  if (g_running.load()) return std::unexpected(std::string("the crash reporter is already running"));
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected("cannot create the crash folder " + folder.string() + ": " + ec.message());
  const std::wstring wide_folder = folder.wstring();
  if (wide_folder.size() >= kText) return std::unexpected("the crash folder's path is too long: " + folder.string());
  std::memcpy(g_context.folder, wide_folder.c_str(), (wide_folder.size() + 1) * sizeof(wchar_t));
  copy_text(g_context.database, identity.database);
  copy_text(g_context.application, identity.application);
  copy_text(g_context.version, identity.version);

  // Looked up now, not when a report is written.
  (void)get_thread_description();
  // The installing thread is the program's main thread: named after the program, as on Linux.
  g_context.main_thread_id = GetCurrentThreadId();
  copy_name(g_context.main_thread_name, executable_stem());

  g_wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  g_written = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (g_wake == nullptr || g_written == nullptr) {
    return std::unexpected(std::string("cannot create the crash reporter's events"));
  }
  // A small stack of its own, committed now: the writer must not need memory when it wakes.
  g_writer = CreateThread(nullptr, 256 * 1024, writer_main, nullptr, 0, &g_writer_id);
  if (g_writer == nullptr) return std::unexpected(std::string("cannot start the crash reporter's thread"));
  if (const auto set_description = set_thread_description()) set_description(g_writer, L"crash writer");

  ULONG guarantee = kStackGuaranteeBytes;
  SetThreadStackGuarantee(&guarantee);
  g_previous_filter = SetUnhandledExceptionFilter(on_unhandled_exception);
  AddVectoredExceptionHandler(1, on_first_chance_exception);
  std::set_terminate(on_terminate);
  std::signal(SIGABRT, on_abort_signal);
  const HMODULE runtime = c_runtime();
  if (auto set_handler = find_function<SetInvalidParameterHandlerFunction>(runtime, "_set_invalid_parameter_handler")) {
    set_handler(on_invalid_parameter);
  }
  // No message box and no system report of its own when something calls abort().
  if (auto set_behavior = find_function<SetAbortBehaviorFunction>(runtime, "_set_abort_behavior")) {
    set_behavior(0, _WRITE_ABORT_MSG | _CALL_REPORTFAULT);
  }
  // The system's own fault dialog would wait for a click before the process could end.
  SetErrorMode(GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  g_running.store(true);
  return {};
}

bool Win32CrashHandler::running() { return g_running.load(); }

namespace {
// The marks are set on the event loop and read by the page's reports on worker threads; the writer
// reads them without the lock, as a crashed thread may hold it.
std::mutex g_marks_mutex;
}  // namespace

void Win32CrashHandler::set_description(std::string_view text) {
  const std::lock_guard<std::mutex> hold(g_marks_mutex);
  copy_text(g_context.description, text);
}
void Win32CrashHandler::set_key(std::string_view text) {
  const std::lock_guard<std::mutex> hold(g_marks_mutex);
  copy_text(g_context.key, text);
}
void Win32CrashHandler::set_attribute(std::string_view name, std::string_view value) {
  const std::lock_guard<std::mutex> hold(g_marks_mutex);
  copy_text(g_context.attribute, std::string(name) + "=" + std::string(value));
}

CrashMarkTexts Win32CrashHandler::marks() {
  const std::lock_guard<std::mutex> hold(g_marks_mutex);
  const std::string_view attribute = g_context.attribute;
  const auto equals = attribute.find('=');
  return CrashMarkTexts{
      .description = g_context.description,
      .key = g_context.key,
      .attribute_name = std::string(attribute.substr(0, equals)),
      .attribute_value = equals == std::string_view::npos ? std::string() : std::string(attribute.substr(equals + 1)),
  };
}

void Win32CrashHandler::fatal(std::string_view message) {
  std::fprintf(stderr, "pendulite: %.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  copy_text(g_context.fatal_message, message);
  if (g_running.load()) report_here();
  end_process(kAbortStatus);
}

void* Win32CrashHandler::enter_thread(std::string_view name) {
  ULONG guarantee = kStackGuaranteeBytes;
  SetThreadStackGuarantee(&guarantee);
  if (name.empty()) return nullptr;
  if (const auto set_description = set_thread_description()) {
    set_description(GetCurrentThread(), utf8_to_utf16(name).c_str());
  }
  const DWORD id = GetCurrentThreadId();
  for (ThreadName& slot : g_thread_names) {
    DWORD free = 0;
    // The name is complete before the id that makes the slot visible; slots are claimed by the id
    // of a thread that is still starting, whose name nobody reads yet.
    if (slot.id.compare_exchange_strong(free, ~DWORD{0})) {
      copy_name(slot.name, name);
      slot.id.store(id, std::memory_order_release);
      return &slot;
    }
  }
  return nullptr;
}

void Win32CrashHandler::leave_thread(void* state) {
  if (state == nullptr) return;
  auto* slot = static_cast<ThreadName*>(state);
  slot->name[0] = '\0';
  slot->id.store(0, std::memory_order_release);
}

}  // namespace pendulite
