#pragma once
// How the agent's own origin maps a request path onto the embedded web client's files, the same in
// every window: the WebKitGTK window on Linux and the browser window served on loopback.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace pendulite {

// The request path percent-decoded and without its leading "/", or none when it holds a NUL, a
// backslash, a "." or ".." segment (in any spelling), or is not valid percent-encoding.
[[nodiscard]] std::optional<std::string> decode_asset_path(std::string_view raw_path);

// The Content-Type of a file by its name; text types carry their charset.
[[nodiscard]] std::string_view mime_type_for(std::string_view path);

// The asset that answers a decoded path: the asset at that path, that path + ".html", the nearest
// enclosing folder's "index.html" (so the client's own routes load its page), or the top
// "index.html"; none when not even that exists.
[[nodiscard]] std::optional<std::string> resolve_asset_path(std::string_view path,
                                                            const std::function<bool(std::string_view)>& exists);

}  // namespace pendulite
