#pragma once
// The host of a special URL (http, https, ws, wss, ftp, file), parsed and serialised as browsers do.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pendulite {

using Ipv6Address = std::array<std::uint16_t, 8>;

// The serialised host: a lower-case ASCII domain, a dotted-decimal IPv4 address or a bracketed,
// compressed IPv6 address. Nothing when the text is not a valid host. The input is UTF-8 as it
// appeared in the URL, percent-encoding included.
[[nodiscard]] std::optional<std::string> parse_special_host(std::string_view input);

// The IPv4 forms a URL accepts: one to four parts, each decimal, octal ("0" prefix) or hex ("0x"),
// the last filling the remaining bytes ("127.1", "0x7f000001").
[[nodiscard]] std::optional<std::uint32_t> parse_ipv4(std::string_view input);
// Whether a domain's last label is numeric, which makes it an IPv4 address or nothing.
[[nodiscard]] bool ends_in_a_number(std::string_view input);
[[nodiscard]] std::optional<Ipv6Address> parse_ipv6(std::string_view input);

[[nodiscard]] std::string serialize_ipv4(std::uint32_t address);
[[nodiscard]] std::string serialize_ipv6(const Ipv6Address& address);

}  // namespace pendulite
