#pragma once
// A file of the web client built into the agent, gzip-compressed: the one encoding browsers accept
// over plain http (Brotli they take only over https).
#include <cstddef>
#include <span>
#include <string_view>

namespace pendulite {

struct GzipAsset {
  std::string_view path;  // relative, with "/" separators: "app/index.html"
  std::span<const unsigned char> gzip;
  std::size_t size;  // of the plain file
};

}  // namespace pendulite

namespace pendulite {

// The web client the agent serves (generated at build time from the configured folder of assets).
std::span<const GzipAsset> browser_window_web_assets();
// The built web client of web/dist, for tests whose build serves a small page of its own.
std::span<const GzipAsset> browser_window_web_client_assets();

}  // namespace pendulite
