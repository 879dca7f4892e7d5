#pragma once
// The embedded web client as the window's own origin serves it: a request path is decoded and checked,
// then answered with the asset at that path, that path + ".html", the nearest enclosing folder's
// "index.html" (so the client's own routes load its page), or the top "index.html".
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "embedded_asset.hpp"
#include "web_asset_paths.hpp"

namespace pendulite {

struct ServedAsset {
  std::string path;  // the asset that answered
  std::string mime_type;
  std::string body;
};

enum class AssetRefusal { BadPath, NotFound, Damaged };

class AssetStore {
public:
  explicit AssetStore(std::span<const EmbeddedAsset> assets) : assets_(assets) {}
  [[nodiscard]] std::expected<ServedAsset, AssetRefusal> serve(std::string_view raw_path) const;
  [[nodiscard]] const EmbeddedAsset* find(std::string_view path) const;

private:
  std::span<const EmbeddedAsset> assets_;
};

// The plain bytes of one asset, none when its compressed form is damaged.
[[nodiscard]] std::optional<std::string> decompress_asset(const EmbeddedAsset& asset);

}  // namespace pendulite
