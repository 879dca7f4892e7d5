/*
 * Serves the embedded client's files: `find` scans the asset list for an exact path, and `serve`
 * decodes the raw request path, lets `resolve_asset_path` pick a name that `find` knows, then
 * Brotli-decompresses that asset. Each failure stage maps to its own refusal: bad path, not found,
 * or damaged.
 */
#include "asset_store.hpp"

#include <brotli/decode.h>

#include <utility>

namespace pendulite {

const EmbeddedAsset* AssetStore::find(std::string_view path) const {
  // An empty path matches nothing; with duplicate paths the first in the list wins.
  if (path.empty()) return nullptr;
  for (const EmbeddedAsset& asset : assets_) {
    if (asset.path == path) return &asset;
  }
  return nullptr;
}

std::optional<std::string> decompress_asset(const EmbeddedAsset& asset) {
  // The buffer is sized to the recorded plain size, so output longer than that fails to decode.
  // The check on `size` also rejects shorter output: a recorded size of 10 with 8 decoded bytes
  // gives none.
  std::string plain(asset.size, '\0');
  std::size_t size = plain.size();
  if (BrotliDecoderDecompress(asset.compressed.size(), asset.compressed.data(), &size,
                              reinterpret_cast<std::uint8_t*>(plain.data())) != BROTLI_DECODER_RESULT_SUCCESS ||
      size != asset.size) {
    return std::nullopt;
  }
  return plain;
}

std::expected<ServedAsset, AssetRefusal> AssetStore::serve(std::string_view raw_path) const {
  const auto path = decode_asset_path(raw_path);
  if (!path) return std::unexpected(AssetRefusal::BadPath);

  // The resolver tests candidates only through `find`, so any name it returns is one the store
  // holds.
  const auto name =
      resolve_asset_path(*path, [this](std::string_view candidate) { return find(candidate) != nullptr; });
  const EmbeddedAsset* asset = name ? find(*name) : nullptr;
  if (asset == nullptr) return std::unexpected(AssetRefusal::NotFound);

  auto body = decompress_asset(*asset);
  if (!body) return std::unexpected(AssetRefusal::Damaged);
  return ServedAsset{std::string(asset->path), std::string(mime_type_for(asset->path)), std::move(*body)};
}

}  // namespace pendulite
