/*
 * Serves the embedded, gzip-compressed web client. lookup decodes a raw request path, resolves it
 * against the asset list by way of find, and returns the matching asset. inflate_asset restores an
 * asset's plain bytes in one zlib pass, for clients whose Accept-Encoding header refuses gzip as
 * judged by accepts_gzip.
 */
#include "gzip_assets.hpp"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <limits>

#include "web_asset_paths.hpp"

namespace pendulite {
namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Whether a "q=…" parameter list leaves the coding allowed: only a q of zero (0, 0.0, 0.000) refuses.
bool quality_allows(std::string_view parameters) {
  // Only the first q parameter decides, and other parameters are skipped. A value made only of '0'
  // and '.' refuses, so "q=0.000" refuses, while "q=0.5" and an empty "q=" allow.
  while (!parameters.empty()) {
    const std::size_t semicolon = parameters.find(';');
    const std::string_view parameter = trim(parameters.substr(0, semicolon));
    parameters = semicolon == std::string_view::npos ? std::string_view() : parameters.substr(semicolon + 1);
    if (parameter.size() < 2 || (parameter[0] != 'q' && parameter[0] != 'Q') || parameter[1] != '=') continue;
    const std::string_view value = trim(parameter.substr(2));
    return !std::all_of(value.begin(), value.end(), [](char c) { return c == '0' || c == '.'; }) || value.empty();
  }
  return true;
}

}  // namespace

const GzipAsset* GzipAssetStore::find(std::string_view path) const {
  // An empty path never matches, even an asset whose own path is empty; the search is linear over
  // the span.
  if (path.empty()) return nullptr;
  const auto found = std::find_if(assets_.begin(), assets_.end(), [&](const GzipAsset& a) { return a.path == path; });
  return found == assets_.end() ? nullptr : &*found;
}

const GzipAsset* GzipAssetStore::lookup(std::string_view raw_path) const {
  const auto path = decode_asset_path(raw_path);
  if (!path) return nullptr;
  // find is the test of which candidate names exist, and the chosen name is looked up again to
  // return the asset itself.
  const auto name =
      resolve_asset_path(*path, [this](std::string_view candidate) { return find(candidate) != nullptr; });
  return name ? find(*name) : nullptr;
}

std::optional<std::string> inflate_asset(const GzipAsset& asset) {
  // zlib counts in uInt, so a single inflate call needs both sizes to fit in one.
  if (asset.gzip.size() > std::numeric_limits<uInt>::max() || asset.size > std::numeric_limits<uInt>::max()) {
    return std::nullopt;
  }
  std::string plain(asset.size, '\0');
  z_stream stream{};
  // 16 + window bits: a gzip wrapper, not zlib's own.
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
  stream.next_in = const_cast<Bytef*>(asset.gzip.data());
  stream.avail_in = static_cast<uInt>(asset.gzip.size());
  stream.next_out = reinterpret_cast<Bytef*>(plain.data());
  stream.avail_out = static_cast<uInt>(plain.size());
  const int status = inflate(&stream, Z_FINISH);
  // With Z_FINISH and room for exactly asset.size bytes, a stream longer than recorded stops
  // before Z_STREAM_END, and a shorter one leaves total_out below the size; both are rejected.
  const bool whole = status == Z_STREAM_END && stream.total_out == asset.size;
  // Runs before the check so zlib's state is freed on failure as well.
  inflateEnd(&stream);
  if (!whole) return std::nullopt;
  return plain;
}

bool accepts_gzip(std::string_view accept_encoding) {
  // A coding named outright decides; "*" stands for the codings not named.
  std::optional<bool> named;
  std::optional<bool> any;
  while (!accept_encoding.empty()) {
    const std::size_t comma = accept_encoding.find(',');
    const std::string_view item = accept_encoding.substr(0, comma);
    accept_encoding = comma == std::string_view::npos ? std::string_view() : accept_encoding.substr(comma + 1);
    const std::size_t semicolon = item.find(';');
    const std::string_view coding = trim(item.substr(0, semicolon));
    const bool allowed =
        quality_allows(semicolon == std::string_view::npos ? std::string_view() : item.substr(semicolon + 1));
    if (equals_ignoring_case(coding, "gzip") || equals_ignoring_case(coding, "x-gzip")) {
      // Repeated gzip entries are OR-ed, so "gzip;q=0, x-gzip" still allows.
      named = named.value_or(false) || allowed;
    } else if (coding == "*") {
      // The last "*" entry wins.
      any = allowed;
    }
  }
  // "gzip;q=0, *" gives false, because the named refusal overrides "*"; "br, *;q=0.5" gives true
  // through "*"; an empty header gives false.
  return named.value_or(any.value_or(false));
}

}  // namespace pendulite
