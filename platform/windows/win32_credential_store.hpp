#pragma once
// Credentials as generic credentials of the Windows Credential Manager; the target name is the entry
// name, a full stop, and the service name.
#include "platform/credential_store.hpp"

namespace pendulite {

class Win32CredentialStore final : public CredentialStore {
public:
  [[nodiscard]] std::expected<std::optional<std::string>, std::string> read(std::string_view entry) override;
  [[nodiscard]] std::expected<void, std::string> write(std::string_view entry, std::string_view secret) override;
  [[nodiscard]] std::expected<bool, std::string> remove(std::string_view entry) override;
};

}  // namespace pendulite
