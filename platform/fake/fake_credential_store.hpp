#pragma once
// An in-memory credential store whose operations can be made to fail, per operation and entry.
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/credential_store.hpp"

namespace pendulite {

class FakeCredentialStore final : public CredentialStore {
public:
  enum class Operation { Read, Write, Remove };

  [[nodiscard]] std::expected<std::optional<std::string>, std::string> read(std::string_view entry) override;
  [[nodiscard]] std::expected<void, std::string> write(std::string_view entry, std::string_view secret) override;
  [[nodiscard]] std::expected<bool, std::string> remove(std::string_view entry) override;
  [[nodiscard]] bool is_locked(std::string_view entry) override;
  void request_unlock(std::function<bool()> changed) override;

  // Test controls.
  void set(std::string_view entry, std::string secret);
  [[nodiscard]] std::optional<std::string> get(std::string_view entry) const;
  [[nodiscard]] std::size_t size() const;
  // From now on the operation on this entry fails with the message (an empty entry: every entry).
  void fail(Operation operation, std::string_view entry, std::string message);
  void stop_failing();
  // A locked store: its entries exist but reading or removing them fails, as a locked keyring's do.
  void set_locked(bool locked);
  [[nodiscard]] bool unlock_requested() const;
  // Runs what request_unlock was given, as a store reporting a change does; false once it is done.
  bool report_change();
  // Every call so far, as "read oauth-key", "write oauth-key", "remove oauth".
  [[nodiscard]] std::vector<std::string> calls() const;
  void forget_calls();

private:
  struct Failure {
    Operation operation;
    std::string entry;
    std::string message;
  };
  [[nodiscard]] const Failure* failure_locked(Operation operation, std::string_view entry) const;

  mutable std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> entries_;
  std::vector<Failure> failures_;
  std::vector<std::string> calls_;
  bool locked_ = false;
  std::function<bool()> changed_;
};

}  // namespace pendulite
