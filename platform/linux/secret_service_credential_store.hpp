#pragma once
// Credentials as Secret Service items (GNOME Keyring, KWallet) through libsecret. Without a
// Secret Service on the session bus, reads and deletes find nothing and writes fail.
#include <memory>
#include <string>

#include "platform/credential_store.hpp"

namespace pendulite {

class SecretServiceCredentialStore final : public CredentialStore {
public:
  // The service names the item schema and the "service" attribute; tests use their own so that
  // they never touch a real keyring's entries.
  explicit SecretServiceCredentialStore(std::string service = std::string(kCredentialService));
  ~SecretServiceCredentialStore() override;
  SecretServiceCredentialStore(const SecretServiceCredentialStore&) = delete;
  SecretServiceCredentialStore& operator=(const SecretServiceCredentialStore&) = delete;

  [[nodiscard]] std::expected<std::optional<std::string>, std::string> read(std::string_view entry) override;
  [[nodiscard]] std::expected<void, std::string> write(std::string_view entry, std::string_view secret) override;
  [[nodiscard]] std::expected<bool, std::string> remove(std::string_view entry) override;
  [[nodiscard]] bool is_locked(std::string_view entry) override;
  // The unlock is asked for asynchronously, and the Secret Service's change signals are watched, on
  // the calling thread's main context (the agent's event loop).
  void request_unlock(std::function<bool()> changed) override;

  [[nodiscard]] const std::string& service() const { return service_; }

private:
  struct Schema;
  struct UnlockWatch;
  [[nodiscard]] std::string locked_text(std::string_view entry) const;
  std::string service_;
  std::unique_ptr<Schema> schema_;
  std::unique_ptr<UnlockWatch> watch_;
};

}  // namespace pendulite
