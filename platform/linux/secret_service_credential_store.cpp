#include "linux/secret_service_credential_store.hpp"

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <memory>

namespace pendulite {
namespace {

struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

// Secret Service replies that mean nobody provides the service on this bus.
bool is_service_missing(const GError* error) {
  return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
}

std::string no_service_text(const GError* error) {
  return std::string(kCredentialNoAccess) +
         "no Secret Service (such as GNOME Keyring or KWallet) on the session bus (" + error->message + ")";
}

std::string failure_text(const GError* error) {
  if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED) ||
      g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    return std::string(kCredentialNoAccess) + error->message;
  }
  return std::string(kCredentialPlatformFailure) + error->message;
}

// Without a session bus there is no Secret Service either; the error says why.
ErrorPtr session_bus_missing() {
  GError* raw = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
  if (bus != nullptr) g_object_unref(bus);  // the process keeps its shared connection
  return ErrorPtr(raw);
}

}  // namespace

struct SecretServiceCredentialStore::Schema {
  SecretSchema* schema;
  explicit Schema(const std::string& name)
      : schema(secret_schema_new(name.c_str(), SECRET_SCHEMA_NONE, "service", SECRET_SCHEMA_ATTRIBUTE_STRING, "entry",
                                 SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr)) {}
  ~Schema() { secret_schema_unref(schema); }
  Schema(const Schema&) = delete;
  Schema& operator=(const Schema&) = delete;
};

SecretServiceCredentialStore::SecretServiceCredentialStore(std::string service)
    : service_(std::move(service)), schema_(std::make_unique<Schema>(service_)) {}

SecretServiceCredentialStore::~SecretServiceCredentialStore() = default;

std::expected<std::optional<std::string>, std::string> SecretServiceCredentialStore::read(std::string_view entry) {
  if (session_bus_missing()) return std::nullopt;
  const std::string name(entry);
  GError* raw = nullptr;
  gchar* secret = secret_password_lookup_sync(schema_->schema, nullptr, &raw, "service", service_.c_str(), "entry",
                                              name.c_str(), nullptr);
  const ErrorPtr error(raw);
  if (error) {
    if (is_service_missing(error.get())) return std::nullopt;
    return std::unexpected(failure_text(error.get()));
  }
  if (secret != nullptr) {
    std::string text(secret);
    secret_password_free(secret);
    return text;
  }
  // A lookup whose unlock prompt was dismissed also finds nothing. Reporting that as "no such
  // entry" would make the caller create a new key and lose the old one, so look again without
  // unlocking: an item that exists but stays locked is a failure.
  GList* items = secret_password_search_sync(schema_->schema, SECRET_SEARCH_ALL, nullptr, &raw, "service",
                                             service_.c_str(), "entry", name.c_str(), nullptr);
  const ErrorPtr search_error(raw);
  const bool exists = items != nullptr;
  g_list_free_full(items, g_object_unref);
  if (search_error && !is_service_missing(search_error.get())) {
    return std::unexpected(failure_text(search_error.get()));
  }
  if (exists)
    return std::unexpected(std::string(kCredentialNoAccess) + "the keyring holding \"" + name + "\" is locked");
  return std::nullopt;
}

std::expected<void, std::string> SecretServiceCredentialStore::write(std::string_view entry, std::string_view secret) {
  if (const auto missing = session_bus_missing()) return std::unexpected(no_service_text(missing.get()));
  const std::string name(entry);
  const std::string label = "Pendulite: " + name;
  const std::string text(secret);
  GError* raw = nullptr;
  const gboolean stored =
      secret_password_store_sync(schema_->schema, SECRET_COLLECTION_DEFAULT, label.c_str(), text.c_str(), nullptr, &raw,
                                 "service", service_.c_str(), "entry", name.c_str(), nullptr);
  const ErrorPtr error(raw);
  if (error) {
    if (is_service_missing(error.get())) return std::unexpected(no_service_text(error.get()));
    return std::unexpected(failure_text(error.get()));
  }
  if (!stored)
    return std::unexpected(std::string(kCredentialNoAccess) + "the keyring refused to store \"" + name + "\"");
  return {};
}

std::expected<bool, std::string> SecretServiceCredentialStore::remove(std::string_view entry) {
  if (session_bus_missing()) return false;
  const std::string name(entry);
  GError* raw = nullptr;
  const gboolean removed = secret_password_clear_sync(schema_->schema, nullptr, &raw, "service", service_.c_str(),
                                                      "entry", name.c_str(), nullptr);
  const ErrorPtr error(raw);
  if (error) {
    if (is_service_missing(error.get())) return false;
    return std::unexpected(failure_text(error.get()));
  }
  return removed != FALSE;
}

}  // namespace pendulite
