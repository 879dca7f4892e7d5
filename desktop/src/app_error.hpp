#pragma once
// The one error of the Session operations: whichever part failed, its text reaches the window unchanged.
#include <string>
#include <utility>

namespace pendulite {

class AppError {
public:
  enum class Kind { Settings, Tokens, OAuth, Discover };

  // Wraps any error that has a display text.
  template <class E>
  static AppError wrap(Kind kind, const E& error) {
    return AppError(kind, error.text());
  }

  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] const std::string& text() const { return text_; }
  bool operator==(const AppError&) const = default;

private:
  AppError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

}  // namespace pendulite
