// The settings loader on any file content: no crash, and whatever loads saves and loads back to the
// same settings (the server URL already normalised).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "settings/settings.hpp"

namespace {

const std::filesystem::path& folder() {
  static const std::filesystem::path path = [] {
    auto made = std::filesystem::temp_directory_path() / ("pendulite-settings-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(made);
    return made;
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pendulite;
  const auto path = folder() / "settings.json";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  auto loaded = load_settings(path);
  if (!loaded) return 0;
  if (normalize_server_url(loaded->serverUrl).value_or("") != loaded->serverUrl) std::abort();
  if (!save_settings(path, *loaded)) std::abort();
  auto reloaded = load_settings(path);
  if (!reloaded || *reloaded != *loaded) std::abort();
  return 0;
}
