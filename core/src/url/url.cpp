#include "url/url.hpp"

#include <array>

#include "text/hex.hpp"
#include "text/utf8.hpp"
#include "url/host.hpp"

namespace pendulite {
namespace {

constexpr char32_t kEof = 0xFFFFFFFF;

enum class State {
  SchemeStart,
  Scheme,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  Query,
  Fragment,
};

bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
char32_t ascii_lower(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") {
    return 80;
  }
  if (scheme == "https" || scheme == "wss") {
    return 443;
  }
  if (scheme == "ftp") {
    return 21;
  }
  return std::nullopt;
}

// The percent-encode sets, each a superset of the one before it.
bool in_c0_control_set(char32_t c) { return c <= 0x1F || c > 0x7E; }
bool in_fragment_set(char32_t c) {
  return in_c0_control_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
bool in_query_set(char32_t c) {
  return in_c0_control_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}
bool in_special_query_set(char32_t c) { return in_query_set(c) || c == '\''; }
bool in_path_set(char32_t c) { return in_query_set(c) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}'; }
bool in_userinfo_set(char32_t c) {
  return in_path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') ||
         c == '|';
}

void append_percent_encoded(std::string& out, char32_t c, bool (*in_set)(char32_t)) {
  if (!in_set(c)) {
    out.push_back(static_cast<char>(c));
    return;
  }
  std::string bytes;
  append_utf8(bytes, c);
  for (char byte : bytes) {
    append_percent_byte(out, static_cast<unsigned char>(byte));
  }
}

bool is_single_dot_segment(std::string_view segment) { return segment == "." || ascii_iequals(segment, "%2e"); }

bool is_double_dot_segment(std::string_view segment) {
  return segment == ".." || ascii_iequals(segment, ".%2e") || ascii_iequals(segment, "%2e.") ||
         ascii_iequals(segment, "%2e%2e");
}

bool is_windows_drive_letter(std::string_view text) {
  return text.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(text[0])) && (text[1] == ':' || text[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view text) {
  return is_windows_drive_letter(text) && text[1] == ':';
}

void shorten_path(Url& url) {
  if (url.scheme == "file" && url.path.size() == 1 && is_normalized_windows_drive_letter(url.path[0])) {
    return;
  }
  if (!url.path.empty()) {
    url.path.pop_back();
  }
}

// Leading and trailing C0 controls and spaces go, and tabs and newlines anywhere.
std::u32string preprocess(std::string_view input) {
  std::u32string decoded = decode_utf8_lossy(input);
  std::size_t begin = 0;
  std::size_t end = decoded.size();
  while (begin < end && decoded[begin] <= 0x20) {
    ++begin;
  }
  while (end > begin && decoded[end - 1] <= 0x20) {
    --end;
  }
  std::u32string out;
  out.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) {
    const char32_t c = decoded[i];
    if (c != '\t' && c != '\n' && c != '\r') {
      out.push_back(c);
    }
  }
  return out;
}

class Parser {
public:
  explicit Parser(std::u32string input) : input_(std::move(input)) {}

  std::expected<Url, UrlError> run() {
    while (true) {
      const char32_t c = (pointer_ >= 0 && pointer_ < size()) ? input_[static_cast<std::size_t>(pointer_)] : kEof;
      if (auto failure = step(c)) {
        return std::unexpected(*failure);
      }
      if (pointer_ >= size()) {
        return std::move(url_);
      }
      ++pointer_;
    }
  }

private:
  using Failure = std::optional<UrlError>;

  std::ptrdiff_t size() const { return static_cast<std::ptrdiff_t>(input_.size()); }
  char32_t at(std::ptrdiff_t index) const {
    return (index >= 0 && index < size()) ? input_[static_cast<std::size_t>(index)] : kEof;
  }
  static Failure fail(UrlError::Kind kind) { return UrlError(kind); }

  Failure step(char32_t c) {
    switch (state_) {
      case State::SchemeStart:
        if (is_ascii_alpha(c)) {
          buffer_.push_back(ascii_lower(c));
          state_ = State::Scheme;
          return std::nullopt;
        }
        return fail(UrlError::Kind::MissingScheme);

      case State::Scheme:
        if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer_.push_back(ascii_lower(c));
          return std::nullopt;
        }
        if (c == ':') {
          url_.scheme = encode_utf8(buffer_);
          buffer_.clear();
          if (url_.scheme == "file") {
            state_ = State::File;
          } else if (is_special_scheme(url_.scheme)) {
            state_ = State::SpecialAuthoritySlashes;
          } else {
            return fail(UrlError::Kind::NonSpecialScheme);
          }
          return std::nullopt;
        }
        return fail(UrlError::Kind::MissingScheme);

      case State::SpecialAuthoritySlashes:
        state_ = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && at(pointer_ + 1) == '/') {
          ++pointer_;
        } else {
          --pointer_;
        }
        return std::nullopt;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state_ = State::Authority;
          --pointer_;
        }
        return std::nullopt;

      case State::Authority:
        return authority(c);

      case State::Host:
        return host(c);

      case State::Port:
        return port(c);

      case State::File:
        url_.host = std::string();
        if (c == '/' || c == '\\') {
          state_ = State::FileSlash;
        } else {
          state_ = State::Path;
          --pointer_;
        }
        return std::nullopt;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state_ = State::FileHost;
        } else {
          state_ = State::Path;
          --pointer_;
        }
        return std::nullopt;

      case State::FileHost:
        return file_host(c);

      case State::PathStart:
        state_ = State::Path;
        if (c != '/' && c != '\\') {
          --pointer_;
        }
        return std::nullopt;

      case State::Path:
        path(c);
        return std::nullopt;

      case State::Query:
        if (c == '#' || c == kEof) {
          for (char32_t q : buffer_) {
            append_percent_encoded(*url_.query, q, in_special_query_set);
          }
          buffer_.clear();
          if (c == '#') {
            url_.fragment = std::string();
            state_ = State::Fragment;
          }
        } else {
          buffer_.push_back(c);
        }
        return std::nullopt;

      case State::Fragment:
        if (c != kEof) {
          append_percent_encoded(*url_.fragment, c, in_fragment_set);
        }
        return std::nullopt;
    }
    return std::nullopt;
  }

  Failure authority(char32_t c) {
    if (c == '@') {
      if (at_sign_seen_) {
        buffer_.insert(0, U"%40");
      }
      at_sign_seen_ = true;
      for (char32_t b : buffer_) {
        if (b == ':' && !password_token_seen_) {
          password_token_seen_ = true;
          continue;
        }
        append_percent_encoded(password_token_seen_ ? url_.password : url_.username, b, in_userinfo_set);
      }
      buffer_.clear();
      return std::nullopt;
    }
    if (c == kEof || c == '/' || c == '?' || c == '#' || c == '\\') {
      if (at_sign_seen_ && buffer_.empty()) {
        return fail(UrlError::Kind::MissingHost);
      }
      pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
      buffer_.clear();
      state_ = State::Host;
      return std::nullopt;
    }
    buffer_.push_back(c);
    return std::nullopt;
  }

  Failure host(char32_t c) {
    if (c == ':' && !inside_brackets_) {
      if (buffer_.empty()) {
        return fail(UrlError::Kind::MissingHost);
      }
      if (auto failure = set_host()) {
        return failure;
      }
      state_ = State::Port;
      return std::nullopt;
    }
    if (c == kEof || c == '/' || c == '?' || c == '#' || c == '\\') {
      --pointer_;
      if (buffer_.empty()) {
        return fail(UrlError::Kind::MissingHost);
      }
      if (auto failure = set_host()) {
        return failure;
      }
      state_ = State::PathStart;
      return std::nullopt;
    }
    if (c == '[') {
      inside_brackets_ = true;
    } else if (c == ']') {
      inside_brackets_ = false;
    }
    buffer_.push_back(c);
    return std::nullopt;
  }

  Failure set_host() {
    auto parsed = parse_special_host(encode_utf8(buffer_));
    if (!parsed) {
      return fail(UrlError::Kind::InvalidHost);
    }
    url_.host = std::move(*parsed);
    buffer_.clear();
    return std::nullopt;
  }

  Failure port(char32_t c) {
    if (is_ascii_digit(c)) {
      // More digits than any port has are kept only as far as needed to see it is too large.
      if (port_value_ <= 65535) {
        port_value_ = port_value_ * 10 + (c - '0');
      }
      port_seen_ = true;
      return std::nullopt;
    }
    if (c == kEof || c == '/' || c == '?' || c == '#' || c == '\\') {
      if (port_seen_) {
        if (port_value_ > 65535) {
          return fail(UrlError::Kind::InvalidPort);
        }
        const auto value = static_cast<std::uint16_t>(port_value_);
        url_.port = (default_port(url_.scheme) == value) ? std::nullopt : std::optional<std::uint16_t>(value);
      }
      state_ = State::PathStart;
      --pointer_;
      return std::nullopt;
    }
    return fail(UrlError::Kind::InvalidPort);
  }

  Failure file_host(char32_t c) {
    if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
      --pointer_;
      const std::string text = encode_utf8(buffer_);
      if (is_windows_drive_letter(text)) {
        // "file://c:/" names a drive, not a host: the letter starts the path.
        path_buffer_ = text;
        buffer_.clear();
        state_ = State::Path;
        return std::nullopt;
      }
      if (text.empty()) {
        url_.host = std::string();
      } else {
        auto parsed = parse_special_host(text);
        if (!parsed) {
          return fail(UrlError::Kind::InvalidHost);
        }
        url_.host = (*parsed == "localhost") ? std::string() : std::move(*parsed);
      }
      buffer_.clear();
      state_ = State::PathStart;
      return std::nullopt;
    }
    buffer_.push_back(c);
    return std::nullopt;
  }

  void path(char32_t c) {
    if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
      const bool slash = (c == '/' || c == '\\');
      if (is_double_dot_segment(path_buffer_)) {
        shorten_path(url_);
        if (!slash) {
          url_.path.emplace_back();
        }
      } else if (is_single_dot_segment(path_buffer_) && !slash) {
        url_.path.emplace_back();
      } else if (!is_single_dot_segment(path_buffer_)) {
        if (url_.scheme == "file" && url_.path.empty() && is_windows_drive_letter(path_buffer_)) {
          path_buffer_[1] = ':';
        }
        url_.path.push_back(path_buffer_);
      }
      path_buffer_.clear();
      if (c == '?') {
        url_.query = std::string();
        state_ = State::Query;
      } else if (c == '#') {
        url_.fragment = std::string();
        state_ = State::Fragment;
      }
      return;
    }
    append_percent_encoded(path_buffer_, c, in_path_set);
  }

  std::u32string input_;
  std::ptrdiff_t pointer_ = 0;
  State state_ = State::SchemeStart;
  Url url_;
  std::u32string buffer_;
  std::string path_buffer_;
  bool at_sign_seen_ = false;
  bool password_token_seen_ = false;
  bool inside_brackets_ = false;
  bool port_seen_ = false;
  std::uint32_t port_value_ = 0;
};

}  // namespace

std::string UrlError::text() const {
  switch (kind_) {
    case Kind::MissingScheme:
      return "not an absolute URL";
    case Kind::NonSpecialScheme:
      return "URL scheme is not one of http, https, ws, wss, ftp, file";
    case Kind::MissingHost:
      return "URL has no host";
    case Kind::InvalidHost:
      return "URL host is not valid";
    case Kind::InvalidPort:
      return "URL port is not valid";
  }
  return "URL is not valid";
}

bool is_special_scheme(std::string_view scheme) {
  static constexpr std::array<std::string_view, 6> kSpecial = {"ftp", "file", "http", "https", "ws", "wss"};
  for (std::string_view s : kSpecial) {
    if (s == scheme) {
      return true;
    }
  }
  return false;
}

std::expected<Url, UrlError> parse_special_url(std::string_view input) { return Parser(preprocess(input)).run(); }

std::string Url::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) {
        out += ":" + password;
      }
      out += "@";
    }
    out += host_and_port();
  }
  for (const std::string& segment : path) {
    out += "/" + segment;
  }
  if (query) {
    out += "?" + *query;
  }
  if (fragment) {
    out += "#" + *fragment;
  }
  return out;
}

std::string Url::host_and_port() const {
  std::string out = host.value_or(std::string());
  if (port) {
    out += ":" + std::to_string(*port);
  }
  return out;
}

}  // namespace pendulite
