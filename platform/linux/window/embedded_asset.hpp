#pragma once
// A file built into the window executable, Brotli-compressed.
#include <cstddef>
#include <span>
#include <string_view>

namespace pendulite {

struct EmbeddedAsset {
  std::string_view path;  // relative, with "/" separators: "app/index.html"
  std::span<const unsigned char> compressed;
  std::size_t size;
};

// The web client's files, and the application's icon.
std::span<const EmbeddedAsset> embedded_web_assets();
std::span<const EmbeddedAsset> embedded_icon_assets();

}  // namespace pendulite
