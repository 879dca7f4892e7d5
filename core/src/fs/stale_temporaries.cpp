#include "fs/stale_temporaries.hpp"

#include <algorithm>
#include <system_error>

namespace pendulite {
namespace {

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "<name>.<digits>-<digits>.tmp"
bool is_temporary_of(std::string_view file, std::string_view name) {
  if (!file.starts_with(name) || !file.ends_with(".tmp")) return false;
  file.remove_prefix(name.size());
  file.remove_suffix(4);
  if (!file.starts_with('.')) return false;
  file.remove_prefix(1);
  const std::size_t dash = file.find('-');
  return dash != std::string_view::npos && all_digits(file.substr(0, dash)) && all_digits(file.substr(dash + 1));
}

}  // namespace

std::size_t remove_stale_temporaries(const std::filesystem::path& folder,
                                     std::initializer_list<std::string_view> names) {
  std::size_t removed = 0;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string file = it->path().filename().string();
    if (!std::any_of(names.begin(), names.end(), [&](std::string_view name) { return is_temporary_of(file, name); })) {
      continue;
    }
    // Only files: a folder of that name is not something a save left behind.
    std::error_code kind_error;
    if (!it->is_regular_file(kind_error) || it->is_symlink(kind_error)) continue;
    std::error_code remove_error;
    if (std::filesystem::remove(it->path(), remove_error)) ++removed;
  }
  return removed;
}

}  // namespace pendulite
