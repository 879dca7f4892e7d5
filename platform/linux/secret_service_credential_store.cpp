#include "linux/secret_service_credential_store.hpp"

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <memory>
#include <vector>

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

// The unlock asked for and the signals watched until the owner has what it waited for.
struct SecretServiceCredentialStore::UnlockWatch {
  std::function<bool()> changed;
  GDBusConnection* bus = nullptr;
  std::vector<guint> subscriptions;
  GCancellable* cancellable = g_cancellable_new();
  bool done = false;

  UnlockWatch() = default;
  UnlockWatch(const UnlockWatch&) = delete;
  UnlockWatch& operator=(const UnlockWatch&) = delete;
  ~UnlockWatch() {
    g_cancellable_cancel(cancellable);
    g_object_unref(cancellable);
    stop();
  }

  void stop() {
    for (const guint id : subscriptions) g_dbus_connection_signal_unsubscribe(bus, id);
    subscriptions.clear();
    if (bus != nullptr) g_object_unref(bus);
    bus = nullptr;
  }

  void notify() {
    if (!done && !changed()) {
      done = true;
      stop();
    }
  }

  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                        gpointer data) {
    static_cast<UnlockWatch*>(data)->notify();
  }

  static void on_unlock_answered(GObject*, GAsyncResult* result, gpointer data) {
    GError* raw = nullptr;
    GList* items = secret_password_search_finish(result, &raw);
    g_list_free_full(items, g_object_unref);
    const ErrorPtr error(raw);
    // After a cancel the watch may be gone; otherwise look whether the answer unlocked anything.
    if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
    static_cast<UnlockWatch*>(data)->notify();
  }
};

SecretServiceCredentialStore::SecretServiceCredentialStore(std::string service)
    : service_(std::move(service)), schema_(std::make_unique<Schema>(service_)) {}

SecretServiceCredentialStore::~SecretServiceCredentialStore() = default;

std::string SecretServiceCredentialStore::locked_text(std::string_view entry) const {
  return std::string(kCredentialNoAccess) + "the keyring holding \"" + std::string(entry) + "\" is locked";
}

bool SecretServiceCredentialStore::is_locked(std::string_view entry) {
  ErrorPtr missing = session_bus_missing();
  if (missing) return false;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return false;
  // The service's own search never prompts and names locked items apart; libsecret's would make a
  // proxy of every item found.
  GVariantBuilder attributes;
  g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
  const std::string name(entry);
  g_variant_builder_add(&attributes, "{ss}", "xdg:schema", service_.c_str());
  g_variant_builder_add(&attributes, "{ss}", "service", service_.c_str());
  g_variant_builder_add(&attributes, "{ss}", "entry", name.c_str());
  GVariant* found = g_dbus_connection_call_sync(
      bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "SearchItems",
      g_variant_new("(a{ss})", &attributes), G_VARIANT_TYPE("(aoao)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  g_object_unref(bus);
  if (found == nullptr) return false;
  GVariant* locked = g_variant_get_child_value(found, 1);
  const bool any = g_variant_n_children(locked) > 0;
  g_variant_unref(locked);
  g_variant_unref(found);
  return any;
}

void SecretServiceCredentialStore::request_unlock(std::function<bool()> changed) {
  watch_ = std::make_unique<UnlockWatch>();
  watch_->changed = std::move(changed);
  GError* raw = nullptr;
  watch_->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
  const ErrorPtr error(raw);
  if (watch_->bus == nullptr) return;  // no Secret Service, so nothing is locked either
  // gnome-keyring announces a collection's new lock state both ways; other services at least one.
  watch_->subscriptions.push_back(g_dbus_connection_signal_subscribe(
      watch_->bus, "org.freedesktop.secrets", "org.freedesktop.Secret.Service", "CollectionChanged", nullptr, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, &UnlockWatch::on_signal, watch_.get(), nullptr));
  watch_->subscriptions.push_back(g_dbus_connection_signal_subscribe(
      watch_->bus, "org.freedesktop.secrets", "org.freedesktop.DBus.Properties", "PropertiesChanged", nullptr,
      "org.freedesktop.Secret.Collection", G_DBUS_SIGNAL_FLAGS_MATCH_ARG0_NAMESPACE, &UnlockWatch::on_signal,
      watch_.get(), nullptr));
  // Searching with SECRET_SEARCH_UNLOCK makes the service prompt for our items' collection; the
  // answer arrives on this thread's main context.
  secret_password_search(schema_->schema, static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK),
                         watch_->cancellable, &UnlockWatch::on_unlock_answered, watch_.get(), "service",
                         service_.c_str(), nullptr);
}

std::expected<std::optional<std::string>, std::string> SecretServiceCredentialStore::read(std::string_view entry) {
  if (session_bus_missing()) return std::nullopt;
  // A lookup would open an unlock prompt and wait on it; whoever can wait asks with request_unlock.
  if (is_locked(entry)) return std::unexpected(locked_text(entry));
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
  if (exists) return std::unexpected(locked_text(entry));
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
  // Locked items are left in place without a word; what is still there was not removed.
  if (is_locked(entry)) return std::unexpected(locked_text(entry));
  return removed != FALSE;
}

}  // namespace pendulite
