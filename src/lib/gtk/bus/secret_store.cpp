#include "lib/gtk/bus/secret_store.h"

#include <libsecret/secret.h>

#include <iostream>

#include "lib/gtk/host/gobject_ptr.h"

namespace kivora::gtk {
namespace {

SecretSchema make_schema(const std::string& name) {
  SecretSchema s{};
  s.name = name.c_str();
  s.flags = SECRET_SCHEMA_NONE;
  s.attributes[0] = {"app", SECRET_SCHEMA_ATTRIBUTE_STRING};
  s.attributes[1] = {"key", SECRET_SCHEMA_ATTRIBUTE_STRING};
  s.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
  return s;
}

// Only the kind of failure is reported; messages from the service never carry the secret.
settings::SecretBackend::Result failed(GError* raw, const char* what) {
  GErrorPtr error(raw);
  std::cerr << "kivora: secret service " << what << " failed: " << (error ? error->message : "?") << "\n";
  return settings::SecretBackend::Result::unavailable;
}

// The default keyring must exist and be unlocked already. Otherwise the keyring daemon would put a
// "create/unlock keyring" prompt in front of the user in the middle of a sign-in and hold the call
// until it is answered; the owner-only settings file serves instead.
bool default_collection_ready() {
  GError* error = nullptr;
  GObjectPtr<SecretService> service(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error));
  GErrorPtr(error).reset();
  if (!service) return false;
  error = nullptr;
  GObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
      service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error));
  GErrorPtr(error).reset();
  return collection && !secret_collection_get_locked(collection.get());
}

}  // namespace

LibsecretBackend::LibsecretBackend(std::string app_id)
    : app_id_(std::move(app_id)), schema_name_(app_id_ + ".SessionToken") {}

LibsecretBackend::Result LibsecretBackend::lookup(const std::string& key, std::string& value) {
  if (!default_collection_ready()) return Result::unavailable;
  const auto schema = make_schema(schema_name_);
  GError* error = nullptr;
  // Wiped when freed: the token must not linger in freed memory.
  const std::unique_ptr<gchar, Releaser<secret_password_free>> secret(secret_password_lookup_sync(
      &schema, nullptr, &error, "app", app_id_.c_str(), "key", key.c_str(), nullptr));
  if (error) {
    // No service on the bus (ServiceUnknown) and every other failure alike: the caller falls back.
    if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN)) {
      GErrorPtr(error).reset();
      return Result::unavailable;
    }
    return failed(error, "lookup");
  }
  if (!secret) return Result::missing;
  value = secret.get();
  return Result::ok;
}

LibsecretBackend::Result LibsecretBackend::store(const std::string& key, const std::string& value) {
  if (!default_collection_ready()) return Result::unavailable;
  const auto schema = make_schema(schema_name_);
  GError* error = nullptr;
  const std::string label = "Kivora " + key;
  if (!secret_password_store_sync(&schema, SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr, &error,
                                  "app", app_id_.c_str(), "key", key.c_str(), nullptr))
    return failed(error, "store");
  return Result::ok;
}

LibsecretBackend::Result LibsecretBackend::remove(const std::string& key) {
  if (!default_collection_ready()) return Result::unavailable;
  const auto schema = make_schema(schema_name_);
  GError* error = nullptr;
  secret_password_clear_sync(&schema, nullptr, &error, "app", app_id_.c_str(), "key", key.c_str(), nullptr);
  if (error) return failed(error, "remove");
  return Result::ok;
}

}  // namespace kivora::gtk
