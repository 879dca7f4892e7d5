#include "windows_app/app_identity.hpp"

#include "text/utf8.hpp"

namespace pendulite {
namespace {

std::string_view file_name(std::string_view path) {
  const std::size_t slash = path.find_last_of("\\/");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The trimmed text, or nothing when that is empty.
std::optional<std::string> non_blank(const std::optional<std::string>& text) {
  if (!text) {
    return std::nullopt;
  }
  const std::string_view trimmed = trim_white_space(*text);
  if (trimmed.empty()) {
    return std::nullopt;
  }
  return std::string(trimmed);
}

}  // namespace

std::string exe_stem(std::string_view path) {
  std::string_view name = file_name(path);
  if (name.size() >= 4 && ascii_iequals(name.substr(name.size() - 4), ".exe")) {
    name.remove_suffix(4);
  }
  return std::string(name);
}

bool is_frame_host(std::string_view path) { return ascii_iequals(file_name(path), kFrameHostExe); }

std::string frame_host_fallback_name(std::string_view title) {
  std::string storage;
  const std::string_view trimmed = trim_white_space(as_valid_utf8(title, storage));
  return trimmed.empty() ? exe_stem(kFrameHostExe) : std::string(trimmed);
}

std::optional<std::string> AppIdentityCache::find(const std::string& key) {
  auto guard = names_.lock();
  if (!guard) {
    return std::nullopt;
  }
  const auto found = (*guard)->find(key);
  if (found == (*guard)->end()) {
    return std::nullopt;
  }
  return found->second;
}

void AppIdentityCache::insert(const std::string& key, const std::string& name) {
  auto guard = names_.lock();
  if (!guard) {
    return;
  }
  (**guard)[key] = name;
}

AppIdentityCache& AppIdentityCache::shared() {
  static AppIdentityCache cache;
  return cache;
}

std::optional<std::string> app_identity_of(const AppQueries& queries, const AppProcess& process,
                                           AppIdentityCache& cache) {
  const std::string path = process.image_path().value_or(std::string());
  const std::string key = process.identity_key();
  if (!key.empty()) {
    if (auto cached = cache.find(key)) {
      return cached;
    }
  }

  const std::optional<std::string> app_id = process.app_user_model_id();
  std::optional<std::string> display_name;
  if (app_id && queries.shell_ready_on_this_thread()) {
    display_name = process.packaged_display_name(*app_id);
  }
  std::string name;
  if (auto chosen = non_blank(display_name)) {
    name = std::move(*chosen);
  } else if (auto described = non_blank(process.file_description(path))) {
    name = std::move(*described);
  } else {
    name = exe_stem(path);
  }
  if (name.empty()) {
    return std::nullopt;
  }
  name = to_valid_utf8(name);
  // A packaged application asked on a thread without COM, or while the shell failed, is asked again
  // next time rather than keeping its lesser name for good.
  if (!key.empty() && !(app_id && !display_name)) {
    cache.insert(key, name);
  }
  return name;
}

std::optional<std::string> resolve_app_identity(const AppQueries& queries, std::uint32_t pid, AppIdentityCache& cache) {
  const std::unique_ptr<AppProcess> process = queries.open_process(pid);
  if (process == nullptr) {
    return std::nullopt;
  }
  return app_identity_of(queries, *process, cache);
}

}  // namespace pendulite
