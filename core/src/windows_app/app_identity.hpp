#pragma once
// The name a user would recognise for the application behind a process (Calculator, Google Chrome),
// rather than its executable file.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/app_queries.hpp"
#include "sync/guarded.hpp"

namespace pendulite {

inline constexpr std::string_view kFrameHostExe = "ApplicationFrameHost.exe";

// The file name of a path (after its last "\" or "/") without a trailing ".exe" in any case.
[[nodiscard]] std::string exe_stem(std::string_view path);
// Whether the path's file name is ApplicationFrameHost.exe, in any ASCII case.
[[nodiscard]] bool is_frame_host(std::string_view path);
// The name of a frame-host window whose content process gave none: its trimmed title, else
// "ApplicationFrameHost".
[[nodiscard]] std::string frame_host_fallback_name(std::string_view title);

// What decides a name (the executable path on Win32, AppProcess::identity_key) -> application name, for
// the life of the process. A lock left poisoned by a failure on
// another thread is stepped around: resolution still works, it is just not remembered.
class AppIdentityCache {
public:
  [[nodiscard]] std::optional<std::string> find(const std::string& key);
  void insert(const std::string& key, const std::string& name);
  [[nodiscard]] static AppIdentityCache& shared();

private:
  Guarded<std::unordered_map<std::string, std::string>> names_;
};

// The application name of a process: the packaged application's display name, else the executable's
// file description, else its file name without ".exe"; each trimmed of white space except the last.
// Nothing when the process cannot be opened or every source is empty. Callable from any thread.
[[nodiscard]] std::optional<std::string> resolve_app_identity(const AppQueries& queries, std::uint32_t pid,
                                                              AppIdentityCache& cache = AppIdentityCache::shared());
// The same for a process already opened (for a window, AppQueries::open_window_process).
[[nodiscard]] std::optional<std::string> app_identity_of(const AppQueries& queries, const AppProcess& process,
                                                         AppIdentityCache& cache = AppIdentityCache::shared());

}  // namespace pendulite
