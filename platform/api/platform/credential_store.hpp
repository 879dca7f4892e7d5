#pragma once
// The operating system's store of small per-user secrets, by entry name: Secret Service items on
// Linux, generic credentials on Windows. "Not found" is an answer, not a failure.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/application_id.hpp"

namespace pendulite {

// Every entry belongs to this service (credential target suffix, Secret Service schema and attribute).
inline constexpr std::string_view kCredentialService = kApplicationId;

// Prefixes of the failure texts, followed by the operating system's detail.
inline constexpr std::string_view kCredentialPlatformFailure = "Platform secure storage failure: ";
inline constexpr std::string_view kCredentialNoAccess = "Couldn't access platform secure storage: ";

class CredentialStore {
public:
  virtual ~CredentialStore() = default;
  // The secret text, or nothing when no such entry exists.
  [[nodiscard]] virtual std::expected<std::optional<std::string>, std::string> read(std::string_view entry) = 0;
  // Creates or replaces the entry.
  [[nodiscard]] virtual std::expected<void, std::string> write(std::string_view entry, std::string_view secret) = 0;
  // True when an entry was deleted, false when none existed.
  [[nodiscard]] virtual std::expected<bool, std::string> remove(std::string_view entry) = 0;

  // Some stores (a Secret Service collection) can be locked: their entries exist but cannot be read
  // until the user unlocks them. Those that cannot keep these defaults.
  // Whether the entry exists and is locked. Never asks the user anything.
  [[nodiscard]] virtual bool is_locked(std::string_view /*entry*/) { return false; }
  // Asks the user to unlock the store and returns at once. `changed` then runs on the calling
  // thread's event loop whenever the store may have been unlocked, until it returns false.
  virtual void request_unlock(std::function<bool()> /*changed*/) {}
};

}  // namespace pendulite
