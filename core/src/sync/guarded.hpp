#pragma once
// A value behind its own mutex that becomes "poisoned" when a holder leaves its critical
// section by an exception: from then on nobody may see the half-updated value.
#include <exception>
#include <expected>
#include <mutex>
#include <string>
#include <utility>

namespace pendulite {

struct PoisonedLock {
  [[nodiscard]] static std::string text() { return "poisoned lock: another task failed inside"; }
};

template <class T>
class Guarded {
public:
  class Guard {
  public:
    Guard(Guard&& other) noexcept = default;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (owner_ != nullptr && lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) {
        owner_->poisoned_ = true;
      }
    }
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }
    // Marks the value poisoned without an exception, for a holder that failed half-way by other means.
    void poison() const { owner_->poisoned_ = true; }

  private:
    friend class Guarded;
    Guard(Guarded* owner, std::unique_lock<std::mutex> lock)
        : owner_(owner), lock_(std::move(lock)), exceptions_(std::uncaught_exceptions()) {}
    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  [[nodiscard]] std::expected<Guard, PoisonedLock> lock() {
    std::unique_lock<std::mutex> held(mutex_);
    if (poisoned_) {
      return std::unexpected(PoisonedLock{});
    }
    return Guard(this, std::move(held));
  }

  [[nodiscard]] bool is_poisoned() {
    std::lock_guard<std::mutex> held(mutex_);
    return poisoned_;
  }

private:
  std::mutex mutex_;
  bool poisoned_ = false;
  T value_{};
};

}  // namespace pendulite
