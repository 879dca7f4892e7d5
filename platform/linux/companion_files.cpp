#include "linux/companion_files.hpp"

namespace pendulite {

std::filesystem::path companion_file(const std::filesystem::path& executable,
                                     std::initializer_list<std::filesystem::path> candidates) {
  const auto folder = executable.parent_path();
  for (const auto& candidate : candidates) {
    std::error_code ec;
    const auto path = (folder / candidate).lexically_normal();
    if (std::filesystem::is_regular_file(path, ec)) return path;
  }
  return candidates.size() == 0 ? folder : (folder / *candidates.begin()).lexically_normal();
}

std::filesystem::path own_executable() {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return self;
}

}  // namespace pendulite
