#include "linux/linux_app_queries.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "text/utf8.hpp"

namespace pendulite {

namespace {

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

std::string desktop_id_stem(std::string_view id) {
  constexpr std::string_view suffix = ".desktop";
  if (id.size() >= suffix.size() && id.substr(id.size() - suffix.size()) == suffix) {
    id.remove_suffix(suffix.size());
  }
  return std::string(id);
}

// The id of the desktop entry that best matches the window's class, else the executable. Lower rank wins.
std::optional<std::string> matching_desktop_entry(const std::optional<WindowClass>& window_class,
                                                  const std::optional<std::string>& image_path) {
  std::optional<std::string> best;
  int best_rank = INT_MAX;
  GList* all = g_app_info_get_all();
  for (GList* item = all; item != nullptr; item = item->next) {
    auto* info = G_APP_INFO(item->data);
    const char* id = g_app_info_get_id(info);
    if (id == nullptr || !G_IS_DESKTOP_APP_INFO(info)) {
      continue;
    }
    int rank = INT_MAX;
    if (window_class) {
      const char* wm_class = g_desktop_app_info_get_startup_wm_class(G_DESKTOP_APP_INFO(info));
      std::string stem = desktop_id_stem(id);
      if (wm_class != nullptr && !window_class->class_name.empty() && window_class->class_name == wm_class) {
        rank = 0;
      } else if (wm_class != nullptr && !window_class->instance.empty() && window_class->instance == wm_class) {
        rank = 1;
      } else if (!window_class->class_name.empty() && ascii_iequals(stem, window_class->class_name)) {
        rank = 2;
      } else if (!window_class->instance.empty() && ascii_iequals(stem, window_class->instance)) {
        rank = 3;
      }
    }
    if (rank == INT_MAX && image_path && !image_path->empty()) {
      // Resolving a program searches $PATH: only worth it when the file names already agree.
      const char* executable = g_app_info_get_executable(info);
      if (executable != nullptr && base_name(executable) == base_name(*image_path)) {
        auto program = resolved_program(executable);
        if (program && *program == *image_path) {
          rank = 4;
        }
      }
    }
    if (rank < best_rank) {
      best_rank = rank;
      best = id;
    }
  }
  g_list_free_full(all, g_object_unref);
  return best;
}

class LinuxAppProcess final : public AppProcess {
public:
  LinuxAppProcess(std::uint32_t pid, std::shared_ptr<X11WindowSystem> windows)
      : pid_(pid), windows_(std::move(windows)) {}

  [[nodiscard]] std::optional<std::string> image_path() const override {
    if (!path_read_) {
      path_ = read_link(proc_path(pid_, "exe"));
      path_read_ = true;
    }
    return path_;
  }

  [[nodiscard]] std::optional<std::string> app_user_model_id() const override {
    return matching_desktop_entry(window_class(), image_path());
  }

  [[nodiscard]] std::optional<std::string> packaged_display_name(std::string_view id) const override {
    std::string owned(id);
    GDesktopAppInfo* info = g_desktop_app_info_new(owned.c_str());
    if (info == nullptr) {
      return std::nullopt;
    }
    std::optional<std::string> name;
    if (const char* text = g_app_info_get_name(G_APP_INFO(info))) {
      name = to_valid_utf8(text);
    }
    g_object_unref(info);
    return name;
  }

  [[nodiscard]] std::optional<std::string> file_description(std::string_view) const override {
    auto found = window_class();
    if (!found || found->class_name.empty()) {
      return std::nullopt;
    }
    return found->class_name;
  }

private:
  [[nodiscard]] const std::optional<WindowClass>& window_class() const {
    if (!class_read_) {
      if (windows_) {
        window_class_ = windows_->window_class_of_process(pid_);
      }
      class_read_ = true;
    }
    return window_class_;
  }

  std::uint32_t pid_;
  std::shared_ptr<X11WindowSystem> windows_;
  mutable bool path_read_ = false;
  mutable std::optional<std::string> path_;
  mutable bool class_read_ = false;
  mutable std::optional<WindowClass> window_class_;
};

}  // namespace

LinuxAppQueries::LinuxAppQueries(std::shared_ptr<X11WindowSystem> windows) : windows_(std::move(windows)) {}

std::unique_ptr<AppProcess> LinuxAppQueries::open_process(std::uint32_t pid) const {
  if (pid == 0 || access(proc_path(pid, "stat").c_str(), F_OK) != 0) {
    return nullptr;
  }
  return std::make_unique<LinuxAppProcess>(pid, windows_);
}

}  // namespace pendulite
