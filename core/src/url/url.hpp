#pragma once
// URLs of the special schemes (http, https, ws, wss, ftp, file), parsed as browsers parse them
// (the WHATWG URL standard, without a base URL).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pendulite {

struct Url {
  std::string scheme;    // lower case, without the ":"
  std::string username;  // percent-encoded, as are password, path, query and fragment
  std::string password;
  std::optional<std::string> host;    // serialised; "" only for a file URL without a host
  std::optional<std::uint16_t> port;  // absent when none was given or it is the scheme's default
  std::vector<std::string> path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  // The whole URL in its canonical form ("href").
  [[nodiscard]] std::string href() const;
  // The host followed by ":port" when there is a port.
  [[nodiscard]] std::string host_and_port() const;

  bool operator==(const Url&) const = default;
};

class UrlError {
public:
  enum class Kind {
    MissingScheme,     // not an absolute URL
    NonSpecialScheme,  // a valid scheme this parser does not take further ("mailto:", "foo://")
    MissingHost,
    InvalidHost,
    InvalidPort,
  };

  explicit UrlError(Kind kind) : kind_(kind) {}
  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] std::string text() const;
  bool operator==(const UrlError&) const = default;

private:
  Kind kind_;
};

[[nodiscard]] bool is_special_scheme(std::string_view scheme);

// Parses an absolute URL. Inputs of a non-special scheme give NonSpecialScheme, whether or not
// they would parse.
[[nodiscard]] std::expected<Url, UrlError> parse_special_url(std::string_view input);

}  // namespace pendulite
