/*
 * Checks and decodes request paths, picks a Content-Type by file suffix, and finds which asset
 * answers a path. A raw path goes through decode_asset_path first; its result, with no leading "/"
 * and no dot segments, is what resolve_asset_path expects, and the asset name that comes back is
 * what mime_type_for reads.
 */
#include "web_asset_paths.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace pendulite {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

std::optional<std::string> decode_asset_path(std::string_view raw_path) {
  // A query or fragment never names an asset.
  raw_path = raw_path.substr(0, raw_path.find_first_of("?#"));
  std::string path;
  path.reserve(raw_path.size());
  for (std::size_t i = 0; i < raw_path.size(); ++i) {
    char c = raw_path[i];
    if (c == '%') {
      // A "%" needs two characters after it: for "%2" (size 2), i + 2 is 2, which is not below the
      // size, so it is refused.
      if (i + 2 >= raw_path.size()) return std::nullopt;
      const int high = hex_value(raw_path[i + 1]);
      const int low = hex_value(raw_path[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      // For "%2e", high is 2 and low is 14, giving 46, which is '.'.
      c = static_cast<char>(high * 16 + low);
      i += 2;
    }
    // Checked after decoding, so "%00" and "%5C" are refused just like a literal NUL or backslash.
    if (c == '\0' || c == '\\') return std::nullopt;
    path.push_back(c);
  }
  while (!path.empty() && path.front() == '/') path.erase(0, 1);
  // Decoded once only: a "%252e" stays the literal "%2e", which names no asset.
  std::size_t start = 0;
  // Using "<=" lets the text after the last "/" be checked as a segment; an empty path runs once
  // with an empty segment and passes.
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view segment = std::string_view(path).substr(start, end - start);
    if (segment == "." || segment == "..") return std::nullopt;
    // An empty segment passes only at the end, so "a/" is accepted while "a//b" is not.
    if (segment.empty() && end < path.size()) return std::nullopt;  // "a//b"
    start = end + 1;
  }
  return path;
}

std::string_view mime_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".webmanifest", "application/manifest+json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".ico", "image/x-icon"},
      {".webp", "image/webp"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"},
      {".map", "application/json"},
      {".wasm", "application/wasm"},
  }};
  // The match is case-sensitive: "LOGO.PNG" falls through to application/octet-stream.
  for (const auto& [suffix, type] : kTypes) {
    if (ends_with(path, suffix)) return type;
  }
  return "application/octet-stream";
}

std::optional<std::string> resolve_asset_path(std::string_view path,
                                              const std::function<bool(std::string_view)>& exists) {
  // An empty name is never passed to exists.
  const auto found = [&](const std::string& name) { return !name.empty() && exists(name); };
  if (path.empty() || path.back() == '/') {
    if (std::string page = std::string(path) + "index.html"; found(page)) return page;
  } else {
    if (std::string exact(path); found(exact)) return exact;
    if (std::string page = std::string(path) + ".html"; found(page)) return page;
  }
  // The client's own routes: the nearest enclosing folder's page, then the top one.
  std::string folder(path);
  while (!folder.empty()) {
    // For "app/users/7", this loop tries "app/users/index.html", then "app/index.html", then
    // "index.html".
    if (folder.back() == '/') folder.pop_back();
    const std::size_t slash = folder.rfind('/');
    folder = slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
    if (std::string page = folder + "index.html"; found(page)) return page;
  }
  return std::nullopt;
}

}  // namespace pendulite
