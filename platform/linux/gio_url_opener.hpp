#pragma once
#include "platform/url_opener.hpp"

namespace pendulite {

// The desktop's default handler for the URL's scheme, as GIO finds it.
class GioUrlOpener final : public UrlOpener {
public:
  [[nodiscard]] std::expected<void, std::string> open_url(std::string_view url) override;
};

}  // namespace pendulite
