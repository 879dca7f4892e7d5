#pragma once
// The embedded web client as the loopback origin serves it: the asset that answers a request path,
// and its plain bytes for a client that takes no gzip.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "gzip_asset.hpp"

namespace pendulite {

class GzipAssetStore {
public:
  explicit GzipAssetStore(std::span<const GzipAsset> assets) : assets_(assets) {}
  // The asset that answers the raw request path (see resolve_asset_path); none for a bad path or
  // when nothing answers.
  [[nodiscard]] const GzipAsset* lookup(std::string_view raw_path) const;
  [[nodiscard]] const GzipAsset* find(std::string_view path) const;

private:
  std::span<const GzipAsset> assets_;
};

// The plain bytes of one asset; none when its compressed form is damaged.
[[nodiscard]] std::optional<std::string> inflate_asset(const GzipAsset& asset);

// Whether an Accept-Encoding header value allows gzip (a "gzip" or "*" coding whose q is not 0).
[[nodiscard]] bool accepts_gzip(std::string_view accept_encoding);

}  // namespace pendulite
