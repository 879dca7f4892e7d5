#include "linux/linux_crash_handler.hpp"
#include "text/hex.hpp"
#include "thread/agent_thread.hpp"

#include <elf.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>

namespace pendulite {
namespace {

// Everything the handler reads is prepared in these fixed buffers beforehand: a crashing process
// can not be trusted to allocate.
constexpr std::size_t kText = 512;
constexpr std::size_t kModules = 128;
constexpr std::size_t kFrames = 64;
// GNU build ids are 20 bytes; the note allows more, and more is cut.
constexpr std::size_t kBuildIdBytes = 64;

struct Module {
  std::uintptr_t start;
  std::uintptr_t end;
  std::uintptr_t base;
  // The path stays on this machine, where the next start reads the object file for names; only the
  // file name and the build id leave it. Both point into g_module_names.
  const char* path;
  const char* build_id;
};

// The modules' names end to end, each cut to its bound: a fixed slot for each would leave most of it
// empty but written, some 50 kB of the agent's memory for as long as it runs.
constexpr std::size_t kModuleNames = kModules * (kText + 2 * kBuildIdBytes + 1);
char g_module_names[kModuleNames];
std::size_t g_module_names_used = 0;

// Keeps the text (cut to `bound` - 1 bytes) in g_module_names; the bounds make room for every module.
const char* keep_module_name(std::string_view text, std::size_t bound) {
  char* out = g_module_names + g_module_names_used;
  const std::size_t size = std::min(text.size(), bound - 1);
  std::memcpy(out, text.data(), size);
  out[size] = '\0';
  g_module_names_used += size + 1;
  return out;
}

struct Context {
  char folder[kText];
  char database[kText];
  char application[kText];
  char version[kText];
  char description[kText];
  char key[kText];
  char attribute[kText];  // "name=value"
  char fatal_message[kText];
  Module modules[kModules];
  std::size_t module_count;
};

Context g_context{};
std::atomic<bool> g_running{false};
std::atomic<bool> g_handling{false};
std::terminate_handler g_previous_terminate = nullptr;
constexpr const char* kReportSuffix = ".crash";

void copy_text(char (&target)[kText], std::string_view text) {
  const std::size_t size = std::min(text.size(), kText - 1);
  std::memcpy(target, text.data(), size);
  target[size] = '\0';
  // A line break would start a new field of the report.
  for (std::size_t i = 0; i < size; ++i) {
    if (target[i] == '\n' || target[i] == '\r') target[i] = ' ';
  }
}

// The object's GNU build id as lower-case hex, read from its loaded note segments.
void note_build_id(const dl_phdr_info* info, char (&out)[2 * kBuildIdBytes + 1]) {
  out[0] = '\0';
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const auto& header = info->dlpi_phdr[i];
    if (header.p_type != PT_NOTE) continue;
    const std::size_t align = header.p_align == 8 ? 8 : 4;
    const auto round = [align](std::size_t n) { return (n + align - 1) & ~(align - 1); };
    // The loader hands over addresses as numbers; the segment is mapped and readable.
    const auto* at = reinterpret_cast<const unsigned char*>(  // NOLINT(performance-no-int-to-ptr)
        info->dlpi_addr + header.p_vaddr);
    std::size_t left = header.p_memsz;
    while (left >= sizeof(ElfW(Nhdr))) {
      ElfW(Nhdr) note;
      std::memcpy(&note, at, sizeof note);
      const std::size_t name_size = round(note.n_namesz);
      const std::size_t size = sizeof note + name_size + round(note.n_descsz);
      if (size > left) break;
      const unsigned char* name = at + sizeof note;
      const unsigned char* bytes = name + name_size;
      if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0) {
        const std::size_t kept = std::min<std::size_t>(note.n_descsz, kBuildIdBytes);
        for (std::size_t b = 0; b < kept; ++b) {
          out[2 * b] = kHexDigitsLower[bytes[b] >> 4];
          out[2 * b + 1] = kHexDigitsLower[bytes[b] & 15];
        }
        out[2 * kept] = '\0';
        return;
      }
      at += size;
      left -= size;
    }
  }
}

int note_module(dl_phdr_info* info, std::size_t, void*) {
  if (g_context.module_count >= kModules) return 1;
  std::uintptr_t low = UINTPTR_MAX;
  std::uintptr_t high = 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const auto& header = info->dlpi_phdr[i];
    if (header.p_type != PT_LOAD) continue;
    low = std::min<std::uintptr_t>(low, info->dlpi_addr + header.p_vaddr);
    high = std::max<std::uintptr_t>(high, info->dlpi_addr + header.p_vaddr + header.p_memsz);
  }
  if (low >= high) return 0;
  Module& module = g_context.modules[g_context.module_count++];
  module.start = low;
  module.end = high;
  module.base = info->dlpi_addr;
  const char* name = info->dlpi_name;
  char path[kText];
  if (name == nullptr || name[0] == '\0') {
    // The executable itself.
    const ssize_t size = ::readlink("/proc/self/exe", path, kText - 1);
    path[size > 0 ? size : 0] = '\0';
  } else {
    copy_text(path, name);
  }
  module.path = keep_module_name(path, kText);
  char build_id[2 * kBuildIdBytes + 1];
  note_build_id(info, build_id);
  module.build_id = keep_module_name(build_id, sizeof build_id);
  return 0;
}

// Async-signal-safe output helpers.
void put(int fd, const char* text) {
  std::size_t left = std::strlen(text);
  while (left > 0) {
    const ssize_t written = ::write(fd, text, left);
    if (written <= 0) return;
    text += written;
    left -= static_cast<std::size_t>(written);
  }
}

void put_hex(int fd, std::uintptr_t value) {
  char buffer[2 + 2 * sizeof value + 1];
  char* end = buffer + sizeof buffer - 1;
  *end = '\0';
  char* at = end;
  do {
    *--at = kHexDigitsLower[value & 15];
    value >>= 4;
  } while (value != 0);
  *--at = 'x';
  *--at = '0';
  put(fd, at);
}

void put_decimal(int fd, long value) {
  char buffer[24];
  char* at = buffer + sizeof buffer - 1;
  *at = '\0';
  const bool negative = value < 0;
  unsigned long magnitude = negative ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
  do {
    *--at = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (negative) *--at = '-';
  put(fd, at);
}

void field(int fd, const char* name, const char* value) {
  put(fd, name);
  put(fd, ": ");
  put(fd, value);
  put(fd, "\n");
}

const char* signal_name(int signal) {
  switch (signal) {
    case SIGSEGV:
      return "SIGSEGV (invalid memory access)";
    case SIGBUS:
      return "SIGBUS (bus error)";
    case SIGILL:
      return "SIGILL (illegal instruction)";
    case SIGFPE:
      return "SIGFPE (arithmetic error)";
    case SIGABRT:
      return "SIGABRT (aborted)";
    case SIGTRAP:
      return "SIGTRAP (trap)";
    default:
      return "fatal signal";
  }
}

// Appends text to a fixed path buffer, cutting at its end.
struct PathBuilder {
  char text[kText + 96];
  std::size_t size = 0;
  void append(const char* part) {
    for (; *part != '\0' && size + 1 < sizeof text; ++part) text[size++] = *part;
    text[size] = '\0';
  }
  void append_number(unsigned long value, unsigned base) {
    char digits[24];
    char* at = digits + sizeof digits - 1;
    *at = '\0';
    do {
      *--at = kHexDigitsLower[value % base];
      value /= base;
    } while (value != 0);
    append(at);
  }
};

// "<folder>/<pid>-<seconds>-<random>.crash", opened exclusively and never through a link: a process
// id comes round again, and a report an earlier process left must neither be overwritten nor keep
// this one from being written.
int open_report() {
  std::uint32_t counter = 0;
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::uint32_t random = 0;
    if (::getrandom(&random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
      random = counter++;
    }
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    PathBuilder path;
    path.append(g_context.folder);
    path.append("/");
    path.append_number(static_cast<unsigned long>(::getpid()), 10);
    path.append("-");
    path.append_number(static_cast<unsigned long>(now.tv_sec), 10);
    path.append("-");
    path.append_number(random, 16);
    path.append(kReportSuffix);
    const int fd = ::open(path.text, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

void write_report(int signal) {
  const int saved_errno = errno;
  const int fd = open_report();
  errno = saved_errno;
  if (fd < 0) return;
  put(fd, "pendulite-crash-report 1\n");
  field(fd, "database", g_context.database);
  field(fd, "application", g_context.application);
  field(fd, "version", g_context.version);
  if (g_context.fatal_message[0] != '\0') {
    field(fd, "reason", g_context.fatal_message);
  } else {
    put(fd, "reason: ");
    put(fd, signal_name(signal));
    put(fd, " signal ");
    put_decimal(fd, signal);
    put(fd, "\n");
  }
  char thread[17] = {};
  if (::prctl(PR_GET_NAME, thread, 0, 0, 0) == 0 && thread[0] != '\0') field(fd, "thread", thread);
  if (g_context.description[0] != '\0') field(fd, "description", g_context.description);
  if (g_context.key[0] != '\0') field(fd, "key", g_context.key);
  if (g_context.attribute[0] != '\0') field(fd, "attribute", g_context.attribute);

  void* frames[kFrames];
  const int count = ::backtrace(frames, static_cast<int>(kFrames));
  for (int i = 0; i < count; ++i) {
    const auto address = reinterpret_cast<std::uintptr_t>(frames[i]);
    // A return address points after the call; one byte back names the calling line.
    const std::uintptr_t site = i == 0 ? address : address - 1;
    put(fd, "frame: ");
    const Module* found = nullptr;
    for (std::size_t m = 0; m < g_context.module_count; ++m) {
      if (site >= g_context.modules[m].start && site < g_context.modules[m].end) {
        found = &g_context.modules[m];
        break;
      }
    }
    if (found != nullptr) {
      put_hex(fd, site - found->base);
      if (found->build_id[0] != '\0') {
        put(fd, " build-id:");
        put(fd, found->build_id);
      }
      put(fd, " ");
      put(fd, found->path);
    } else {
      put_hex(fd, site);
    }
    put(fd, "\n");
  }
  ::fsync(fd);
  ::close(fd);
}

// Each thread's own stack for the handler: big enough for backtrace() and the report's writes
// under the sanitizers too. Untouched pages cost nothing.
constexpr std::size_t kSignalStackBytes = 64 * 1024;

struct ThreadSignalStack {
  void* memory;
  stack_t previous;
};

void* enter_thread(std::string_view name) {
  if (!name.empty()) {
    // The kernel keeps 15 bytes and refuses longer names outright.
    char shown[16] = {};
    std::memcpy(shown, name.data(), std::min(name.size(), sizeof shown - 1));
    ::pthread_setname_np(::pthread_self(), shown);
  }
  void* memory = ::mmap(nullptr, kSignalStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return nullptr;
  stack_t stack{};
  stack.ss_sp = memory;
  stack.ss_size = kSignalStackBytes;
  auto* state = new ThreadSignalStack{memory, {}};
  if (::sigaltstack(&stack, &state->previous) != 0) {
    ::munmap(memory, kSignalStackBytes);
    delete state;
    return nullptr;
  }
  return state;
}

void leave_thread(void* opaque) {
  auto* state = static_cast<ThreadSignalStack*>(opaque);
  if (state == nullptr) return;
  // Whatever the thread had before (a sanitizer's own stack) is given back to its owner.
  stack_t previous = state->previous;
  if ((previous.ss_flags & SS_DISABLE) != 0) {
    previous = stack_t{};
    previous.ss_flags = SS_DISABLE;
  }
  ::sigaltstack(&previous, nullptr);
  ::munmap(state->memory, kSignalStackBytes);
  delete state;
}

void on_fatal_signal(int signal, siginfo_t*, void*) {
  if (!g_handling.exchange(true)) write_report(signal);
  // Die of the same signal, so the parent and the system see the real cause.
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

void on_terminate() {
  if (g_context.fatal_message[0] == '\0') {
    const char* what = "std::terminate called";
    if (auto current = std::current_exception()) {
      try {
        std::rethrow_exception(current);
      } catch (const std::exception& error) {
        copy_text(g_context.fatal_message, std::string("uncaught exception: ") + error.what());
      } catch (...) {
        copy_text(g_context.fatal_message, "uncaught exception of an unknown type");
      }
    } else {
      copy_text(g_context.fatal_message, what);
    }
  }
  std::abort();
}

}  // namespace

std::expected<void, std::string> LinuxCrashHandler::install(const std::filesystem::path& folder,
                                                            const CrashIdentity& identity) {
  if (g_running.load()) return std::unexpected(std::string("the crash reporter is already running"));
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected("cannot create the crash folder " + folder.string() + ": " + ec.message());
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ec);
  copy_text(g_context.folder, folder.string());
  copy_text(g_context.database, identity.database);
  copy_text(g_context.application, identity.application);
  copy_text(g_context.version, identity.version);
  g_context.module_count = 0;
  g_module_names_used = 0;
  dl_iterate_phdr(note_module, nullptr);
  // backtrace() loads its unwinder on first use; do that now, not inside a signal handler.
  void* warm[2];
  (void)::backtrace(warm, 2);

  // A stack overflow leaves no stack for the handler: give it its own.
  static char alternate_stack[64 * 1024];
  stack_t stack{};
  stack.ss_sp = alternate_stack;
  stack.ss_size = sizeof alternate_stack;
  sigaltstack(&stack, nullptr);

  struct sigaction action {};
  action.sa_sigaction = on_fatal_signal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP}) sigaction(signal, &action, nullptr);
  g_previous_terminate = std::set_terminate(on_terminate);
  // Every thread started after this has a stack of its own for the handler, too.
  set_thread_hooks(ThreadHooks{.enter = enter_thread, .leave = leave_thread});
  g_running.store(true);
  return {};
}

bool LinuxCrashHandler::running() { return g_running.load(); }

// The marks are set on the event loop and read by the page's reports on worker threads; the signal
// handler reads them without the lock, as it can take none.
std::mutex g_marks_mutex;

void LinuxCrashHandler::set_description(std::string_view text) {
  const std::lock_guard<std::mutex> hold(g_marks_mutex);
  copy_text(g_context.description, text);
}
void LinuxCrashHandler::set_key(std::string_view text) {
  const std::lock_guard<std::mutex> hold(g_marks_mutex);
  copy_text(g_context.key, text);
}
void LinuxCrashHandler::set_attribute(std::string_view name, std::string_view value) {
  const std::lock_guard<std::mutex> hold(g_marks_mutex);
  copy_text(g_context.attribute, std::string(name) + "=" + std::string(value));
}

CrashMarkTexts LinuxCrashHandler::marks() {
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

void LinuxCrashHandler::fatal(std::string_view message) {
  std::fprintf(stderr, "pendulite: %.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  copy_text(g_context.fatal_message, message);
  std::abort();
}

}  // namespace pendulite
