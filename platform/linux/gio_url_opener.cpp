#include "linux/gio_url_opener.hpp"

#include <gio/gio.h>

namespace pendulite {

std::expected<void, std::string> GioUrlOpener::open_url(std::string_view url) {
  GError* failure = nullptr;
  const std::string uri(url);
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &failure) != FALSE) return {};
  std::string error = failure != nullptr ? failure->message : "";
  g_clear_error(&failure);
  return std::unexpected(std::move(error));
}

}  // namespace pendulite
