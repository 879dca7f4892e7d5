#include "linux/linux_app_queries.hpp"

#include <fcntl.h>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <vector>

#include "browser/linux_browser_names.hpp"
#include "text/utf8.hpp"

namespace pendulite {

namespace {

// A bound on what is read of a process's environment: launchers put their variables among the first.
constexpr std::size_t kMaxEnvironmentBytes = 256 * 1024;
constexpr std::string_view kLaunchedFile = "GIO_LAUNCHED_DESKTOP_FILE=";
constexpr std::string_view kLaunchedPid = "GIO_LAUNCHED_DESKTOP_FILE_PID=";
// Separates the parts of an identity key; no path, class or file name carries it.
constexpr char kKeySeparator = '\x1F';

// Executables that run programs rather than being one, by file name without version digits.
constexpr std::array<std::string_view, 33> kInterpreters = {
    "python",
    "pypy",
    "perl",
    "ruby",
    "java",
    "mono",
    "mono-sgen",
    "node",
    "nodejs",
    "gjs",
    "gjs-console",
    "lua",
    "luajit",
    "php",
    "tclsh",
    "wish",
    "rscript",
    "dotnet",
    "electron",
    "sh",
    "bash",
    "dash",
    "zsh",
    "fish",
    "ksh",
    "mksh",
    "wine",
    "wine-preloader",
    "wine64-preloader",
    "guile",
    "qemu",
};

std::string proc_path(std::uint32_t pid, const char* leaf) { return "/proc/" + std::to_string(pid) + "/" + leaf; }

std::optional<std::string> read_link(const std::string& path) {
  std::vector<char> buffer(PATH_MAX);
  for (int attempt = 0; attempt < 4; ++attempt) {
    ssize_t length = readlink(path.c_str(), buffer.data(), buffer.size());
    if (length < 0) {
      return std::nullopt;
    }
    if (static_cast<std::size_t>(length) < buffer.size()) {
      return std::string(buffer.data(), static_cast<std::size_t>(length));
    }
    buffer.resize(buffer.size() * 4);
  }
  return std::nullopt;
}

std::string read_bounded(const std::string& path, std::size_t limit) {
  std::string out;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return out;
  }
  std::array<char, 16 * 1024> chunk{};
  while (out.size() < limit) {
    ssize_t got = read(fd, chunk.data(), std::min(chunk.size(), limit - out.size()));
    if (got <= 0) {
      break;
    }
    out.append(chunk.data(), static_cast<std::size_t>(got));
  }
  close(fd);
  return out;
}

// The desktop entry that launched the process, when GIO says so for this very process: its children
// inherit the variable (a terminal's shell, everything started from it) but not the matching pid.
std::string launched_desktop_file(std::uint32_t pid) {
  const std::string environment = read_bounded(proc_path(pid, "environ"), kMaxEnvironmentBytes);
  std::string_view file;
  std::optional<std::string_view> launched_pid;
  std::string_view rest = environment;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\0');
    const std::string_view entry = rest.substr(0, end);
    if (entry.starts_with(kLaunchedFile)) {
      file = entry.substr(kLaunchedFile.size());
    } else if (entry.starts_with(kLaunchedPid)) {
      launched_pid = entry.substr(kLaunchedPid.size());
    }
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  if (launched_pid && *launched_pid != std::to_string(pid)) {
    return {};
  }
  // Only a desktop entry by its full path is taken for one.
  if (!file.starts_with('/') || !file.ends_with(".desktop")) {
    return {};
  }
  return std::string(file);
}

std::optional<std::string> resolved_program(const char* executable) {
  if (executable == nullptr || *executable == '\0') {
    return std::nullopt;
  }
  gchar* found = g_find_program_in_path(executable);
  if (found == nullptr) {
    return std::nullopt;
  }
  char* real = realpath(found, nullptr);
  g_free(found);
  if (real == nullptr) {
    return std::nullopt;
  }
  std::string out = real;
  free(real);
  return out;
}

std::string_view base_name(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view desktop_id_stem(std::string_view id) {
  constexpr std::string_view kSuffix = ".desktop";
  if (id.ends_with(kSuffix)) {
    id.remove_suffix(kSuffix.size());
  }
  return id;
}

struct EntryMatch {
  std::optional<std::string> by_class;
  std::optional<std::string> by_executable;
};

// One pass over the installed desktop entries: the best match of the window's class, ranked as desktop
// shells rank them (the instance before the class, since browsers' web apps keep the browser's class and
// put their own name in the instance; StartupWMClass before the entry's id), and the executable's own
// entry when asked for.
EntryMatch find_entries(const WindowClass& window_class, const std::string& image_path, bool want_executable) {
  EntryMatch out;
  int best_rank = INT_MAX;
  auto equal = [](std::string_view name, std::string_view candidate) {
    return !name.empty() && ascii_iequals(name, candidate);
  };
  GList* all = g_app_info_get_all();
  for (GList* item = all; item != nullptr; item = item->next) {
    auto* info = G_APP_INFO(item->data);
    const char* id = g_app_info_get_id(info);
    if (id == nullptr || !G_IS_DESKTOP_APP_INFO(info)) {
      continue;
    }
    const char* wm_class = g_desktop_app_info_get_startup_wm_class(G_DESKTOP_APP_INFO(info));
    const std::string_view stem = desktop_id_stem(id);
    int rank = INT_MAX;
    if (wm_class != nullptr && equal(window_class.instance, wm_class)) {
      rank = 0;
    } else if (equal(window_class.instance, stem)) {
      rank = 1;
    } else if (wm_class != nullptr && equal(window_class.class_name, wm_class)) {
      rank = 2;
    } else if (equal(window_class.class_name, stem)) {
      rank = 3;
    }
    if (rank < best_rank) {
      best_rank = rank;
      out.by_class = id;
    }
    if (want_executable && !out.by_executable && !image_path.empty()) {
      // Resolving a program searches $PATH: only worth it when the file names already agree.
      const char* executable = g_app_info_get_executable(info);
      if (executable != nullptr && base_name(executable) == base_name(image_path)) {
        auto program = resolved_program(executable);
        if (program && *program == image_path) {
          out.by_executable = id;
        }
      }
    }
  }
  g_list_free_full(all, g_object_unref);
  return out;
}

// A browser's Linux name becomes the browser list's, so the browser rules see it as on Windows.
std::string as_list_name(std::string name) {
  if (auto listed = browser_list_name(name)) {
    return std::string(*listed);
  }
  return name;
}

std::optional<std::string> entry_name(std::string_view id) {
  std::string owned(id);
  GDesktopAppInfo* info = owned.starts_with('/') ? g_desktop_app_info_new_from_filename(owned.c_str())
                                                 : g_desktop_app_info_new(owned.c_str());
  if (info == nullptr) {
    return std::nullopt;
  }
  std::optional<std::string> name;
  if (const char* text = g_app_info_get_name(G_APP_INFO(info))) {
    name = as_list_name(to_valid_utf8(text));
  }
  g_object_unref(info);
  return name;
}

// A window's process on this machine, or (without a process to look at) a window of another machine.
class LinuxAppProcess final : public AppProcess {
public:
  // A process of this machine, and the class of its window when there is one.
  LinuxAppProcess(std::uint32_t pid, std::optional<WindowClass> window_class) : window_class_(std::move(window_class)) {
    path_ = read_link(proc_path(pid, "exe"));
    launched_ = launched_desktop_file(pid);
  }
  // A window whose client runs elsewhere: only its class is known.
  explicit LinuxAppProcess(WindowClass window_class) : window_class_(std::move(window_class)), remote_(true) {}

  [[nodiscard]] std::optional<std::string> image_path() const override { return path_; }

  [[nodiscard]] std::string identity_key() const override {
    const WindowClass& names = window_class_.value_or(WindowClass{});
    if (remote_ && names.instance.empty() && names.class_name.empty()) {
      return {};
    }
    std::string key = remote_ ? std::string(1, kKeySeparator) : path_.value_or(std::string());
    for (const std::string* part : {&names.instance, &names.class_name, &launched_}) {
      key += kKeySeparator;
      key += *part;
    }
    return key;
  }

  [[nodiscard]] std::optional<std::string> app_user_model_id() const override {
    const std::string path = path_.value_or(std::string());
    const bool want_executable = !remote_ && launched_.empty() && !path.empty() && !is_interpreter(path);
    const EntryMatch found = find_entries(window_class_.value_or(WindowClass{}), path, want_executable);
    if (found.by_class) {
      return found.by_class;
    }
    if (!launched_.empty()) {
      return launched_;
    }
    return found.by_executable;
  }

  [[nodiscard]] std::optional<std::string> packaged_display_name(std::string_view id) const override {
    return entry_name(id);
  }

  [[nodiscard]] std::optional<std::string> file_description(std::string_view) const override {
    if (!window_class_ || window_class_->class_name.empty()) {
      return std::nullopt;
    }
    return as_list_name(window_class_->class_name);
  }

private:
  std::optional<WindowClass> window_class_;
  bool remote_ = false;
  std::optional<std::string> path_;
  std::string launched_;
};

std::string local_host_name() {
  std::array<char, HOST_NAME_MAX + 1> name{};
  if (gethostname(name.data(), name.size() - 1) != 0) {
    return {};
  }
  return name.data();
}

std::string_view first_label(std::string_view host) { return host.substr(0, host.find('.')); }

}  // namespace

bool is_interpreter(std::string_view image_path) {
  std::string name;
  for (char c : base_name(image_path)) {
    name.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  // python3.11, tclsh8.6, wine64: the version is no part of what the program is.
  while (!name.empty() && (std::isdigit(static_cast<unsigned char>(name.back())) != 0 || name.back() == '.')) {
    name.pop_back();
  }
  return std::find(kInterpreters.begin(), kInterpreters.end(), name) != kInterpreters.end();
}

LinuxAppQueries::LinuxAppQueries(std::shared_ptr<WindowOrigins> windows, std::string host_name)
    : windows_(std::move(windows)), host_name_(host_name.empty() ? local_host_name() : std::move(host_name)) {}

bool LinuxAppQueries::is_this_host(std::string_view machine) const {
  // Without a name of our own nothing can be told apart: every window counts as local, as before.
  if (host_name_.empty()) {
    return true;
  }
  if (ascii_iequals(machine, host_name_) || ascii_iequals(first_label(machine), "localhost")) {
    return true;
  }
  // A short name and a fully qualified one of the same host.
  const bool one_qualified = (machine.find('.') == std::string_view::npos) !=
                             (std::string_view(host_name_).find('.') == std::string_view::npos);
  return one_qualified && ascii_iequals(first_label(machine), first_label(host_name_));
}

std::unique_ptr<AppProcess> LinuxAppQueries::open_process(std::uint32_t pid) const {
  if (pid == 0 || access(proc_path(pid, "stat").c_str(), F_OK) != 0) {
    return nullptr;
  }
  return std::make_unique<LinuxAppProcess>(pid, std::nullopt);
}

std::unique_ptr<AppProcess> LinuxAppQueries::open_window_process(WindowHandle window, std::uint32_t pid) const {
  std::optional<WindowOrigin> origin = windows_ ? windows_->window_origin(window) : std::nullopt;
  if (origin && origin->client_machine && !is_this_host(*origin->client_machine)) {
    // Its process id is one of another machine's: whatever runs here under that number is unrelated.
    return std::make_unique<LinuxAppProcess>(std::move(origin->window_class));
  }
  if (pid == 0 || access(proc_path(pid, "stat").c_str(), F_OK) != 0) {
    return nullptr;
  }
  return std::make_unique<LinuxAppProcess>(
      pid, origin ? std::optional<WindowClass>(std::move(origin->window_class)) : std::nullopt);
}

}  // namespace pendulite
