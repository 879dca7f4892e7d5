#include "settings/settings.hpp"
#include "text/utf8.hpp"
#include "url/url.hpp"

namespace pendulite {
namespace {}  // namespace

SettingsResult<std::string> normalize_server_url(std::string_view text) {
  // White space and slashes are taken off the end in turn until neither is left ("http://x /" would
  // otherwise keep a space that the next load removes): a normalised URL normalises to itself.
  std::string_view trimmed = text;
  std::size_t before = 0;
  do {
    before = trimmed.size();
    trimmed = trim_white_space(trimmed);
    while (!trimmed.empty() && trimmed.back() == '/') {
      trimmed.remove_suffix(1);
    }
  } while (trimmed.size() != before);
  if (trimmed.empty()) {
    return std::unexpected(SettingsError::empty_server_url());
  }
  auto url = parse_special_url(trimmed);
  if (!url || (url->scheme != "http" && url->scheme != "https") || !url->host) {
    return std::unexpected(SettingsError::invalid_server_url());
  }
  // The parser's canonical form is only a check: the user's spelling is what gets stored.
  return std::string(trimmed);
}

std::string resolve_client_id(std::string_view current, std::string_view normalized_server_url) {
  const std::string_view trimmed = trim_white_space(current);
  if (!trimmed.empty() && trimmed != kDefaultServerClientId && trimmed != kOtherServerClientId) {
    return std::string(trimmed);
  }
  return ascii_iequals(normalized_server_url, kDefaultServerUrl) ? kDefaultServerClientId : kOtherServerClientId;
}

std::string replace_former_default_server_url(std::string normalized_server_url) {
  if (ascii_iequals(normalized_server_url, kFormerDefaultServerUrl)) {
    return kDefaultServerUrl;
  }
  return normalized_server_url;
}

}  // namespace pendulite
