#pragma once
// The user's default browser through the shell (ShellExecuteW "open"). Only web addresses: the shell
// would just as gladly run a program named by a path or another scheme's handler.
#include <optional>
#include <string>

#include "platform/url_opener.hpp"

namespace pendulite {

class Win32UrlOpener final : public UrlOpener {
public:
  [[nodiscard]] std::expected<void, std::string> open_url(std::string_view url) override;
};

// Why the address is not handed to the shell, or nothing when it may be: an absolute http or https
// address without spaces, quotes or control characters (which could split the browser's command line).
[[nodiscard]] std::optional<std::string> refused_url(std::string_view url);

}  // namespace pendulite
