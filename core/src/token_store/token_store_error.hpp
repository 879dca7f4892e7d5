#pragma once
// Why the token set could not be loaded, saved or cleared; the text reaches the user unchanged.
#include <string>

namespace pendulite {

struct TokenStoreError {
  enum class Kind {
    InvalidJson,  // the file does not decrypt or parse, or the key credential is damaged
    Store,        // message: the failing file or credential-store operation's own text
  };
  Kind kind;
  std::string message{};

  [[nodiscard]] static TokenStoreError invalid_json() { return {Kind::InvalidJson}; }
  [[nodiscard]] static TokenStoreError store(std::string text) { return {Kind::Store, std::move(text)}; }

  [[nodiscard]] std::string text() const {
    return kind == Kind::InvalidJson ? std::string("stored tokens are not JSON") : message;
  }
  bool operator==(const TokenStoreError&) const = default;
};

}  // namespace pendulite
