#include "oauth/endpoint.hpp"

#include <algorithm>
#include <cctype>
#include <string>

namespace pendulite {
namespace {

bool is_forbidden_host_char(unsigned char c) {
  return c <= 0x20 || c == 0x7F || c == '#' || c == '%' || c == '/' || c == ':' || c == '<' || c == '>' ||
         c == '?' || c == '@' || c == '[' || c == '\\' || c == ']' || c == '^' || c == '|';
}

}  // namespace

bool is_usable_endpoint(std::string_view url) {
  // Browsers ignore surrounding spaces and control characters and any tab or line break inside.
  std::string text;
  for (const char c : url) {
    if (c != '\t' && c != '\n' && c != '\r') {
      text.push_back(c);
    }
  }
  const auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  const auto first = std::find_if_not(text.begin(), text.end(), is_c0_or_space);
  const auto last = std::find_if_not(text.rbegin(), text.rend(), is_c0_or_space).base();
  const std::string_view trimmed = first < last ? std::string_view(&*first, static_cast<std::size_t>(last - first))
                                                : std::string_view{};

  const std::size_t colon = trimmed.find(':');
  if (colon == std::string_view::npos) {
    return false;
  }
  std::string scheme(trimmed.substr(0, colon));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
  if (scheme != "http" && scheme != "https") {
    return false;
  }
  std::string_view rest = trimmed.substr(colon + 1);
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) {
    rest.remove_prefix(1);
  }
  std::string_view authority = rest.substr(0, rest.find_first_of("/\\?#"));
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos || close == 1) {
      return false;
    }
    host = authority.substr(0, close + 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty() && after.front() != ':') {
      return false;
    }
    port = after.empty() ? after : after.substr(1);
  } else {
    const std::size_t port_colon = authority.find(':');
    host = authority.substr(0, port_colon);
    port = port_colon == std::string_view::npos ? std::string_view{} : authority.substr(port_colon + 1);
    if (host.empty() || std::any_of(host.begin(), host.end(),
                                    [](char c) { return is_forbidden_host_char(static_cast<unsigned char>(c)); })) {
      return false;
    }
  }
  if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  const std::size_t significant = port.find_first_not_of('0');
  return significant == std::string_view::npos ||
         (port.size() - significant <= 5 && std::stoul(std::string(port.substr(significant))) <= 65535);
}

}  // namespace pendulite
