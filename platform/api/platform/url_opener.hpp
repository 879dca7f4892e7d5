#pragma once
// The user's browser, for sign-in pages.
#include <expected>
#include <string>
#include <string_view>

namespace pendulite {

class UrlOpener {
public:
  virtual ~UrlOpener() = default;
  // Opens a URL in the user's browser; the error is a text.
  [[nodiscard]] virtual std::expected<void, std::string> open_url(std::string_view url) = 0;
};

}  // namespace pendulite
