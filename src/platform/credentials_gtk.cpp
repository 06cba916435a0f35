// The credential store of the program: the desktop's Secret Service (the
// login keyring of GNOME Keyring, KeePassXC and the like) through libsecret.
// Each (service, account) pair is one item of the default collection under
// a schema of our own, found again by its two attributes.
//
// The file is compiled empty where the libsecret headers are not on the
// include path, so that a target which does not link libsecret still builds;
// a target that calls the store without linking libsecret fails to link.
#if __has_include(<libsecret/secret.h>)

#include "platform/credentials.hpp"

#include <libsecret/secret.h>

#include <string>

namespace tovel {
namespace {

const SecretSchema* key_schema() {
  static const SecretSchema schema = [] {
    SecretSchema made{};
    made.name = "app.tovel.desktop.Key";
    made.flags = SECRET_SCHEMA_NONE;
    made.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    made.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    made.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return made;
  }();
  return &schema;
}

// Frees a GError when it goes out of scope.
struct ErrorSlot {
  GError* error = nullptr;
  ErrorSlot() = default;
  ErrorSlot(const ErrorSlot&) = delete;
  ErrorSlot& operator=(const ErrorSlot&) = delete;
  ~ErrorSlot() {
    if (error) g_error_free(error);
  }
  std::string text() const { return error && error->message ? error->message : "unknown failure"; }
};

// Whether the error says that nothing answers for the Secret Service, as
// opposed to a service that refused the call.
bool service_missing(const GError* error) {
  if (error->domain == G_IO_ERROR) return true;  // no session bus to talk to
  if (error->domain != G_DBUS_ERROR) return false;
  return error->code == G_DBUS_ERROR_SERVICE_UNKNOWN || error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER ||
         error->code == G_DBUS_ERROR_SPAWN_EXEC_FAILED || error->code == G_DBUS_ERROR_SPAWN_FAILED ||
         error->code == G_DBUS_ERROR_SPAWN_CHILD_EXITED || error->code == G_DBUS_ERROR_NO_SERVER;
}

// Reaches the Secret Service and opens a session with it; libsecret keeps
// the connection for the later calls of the process.
std::optional<CredentialError> connect() {
  ErrorSlot slot;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &slot.error);
  if (!service) return CredentialError{true, slot.text()};
  g_object_unref(service);
  return std::nullopt;
}

CredentialError call_error(const ErrorSlot& slot) { return {service_missing(slot.error), slot.text()}; }

}  // namespace

CredentialLookup credential_read(std::string_view service, std::string_view account) {
  if (auto error = connect()) return {std::move(error), std::nullopt};
  const std::string service_text(service), account_text(account);
  ErrorSlot slot;
  gchar* secret = secret_password_lookup_sync(key_schema(), nullptr, &slot.error, "service", service_text.c_str(),
                                              "account", account_text.c_str(), nullptr);
  if (slot.error) return {call_error(slot), std::nullopt};
  if (!secret) return {};
  std::string text(secret);
  secret_password_free(secret);  // wipes the copy libsecret made
  return {std::nullopt, std::move(text)};
}

std::optional<CredentialError> credential_write(std::string_view service, std::string_view account,
                                                std::string_view secret) {
  if (auto error = connect()) return error;
  const std::string service_text(service), account_text(account), secret_text(secret);
  const std::string label = "Tovel " + service_text + " " + account_text;
  ErrorSlot slot;
  const gboolean stored =
      secret_password_store_sync(key_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret_text.c_str(), nullptr,
                                 &slot.error, "service", service_text.c_str(), "account", account_text.c_str(), nullptr);
  if (slot.error) return call_error(slot);
  if (!stored) return CredentialError{false, "the secret service did not store the item"};
  return std::nullopt;
}

std::optional<CredentialError> credential_delete(std::string_view service, std::string_view account) {
  if (auto error = connect()) return error;
  const std::string service_text(service), account_text(account);
  ErrorSlot slot;
  // False without an error means that no item matched: already deleted.
  secret_password_clear_sync(key_schema(), nullptr, &slot.error, "service", service_text.c_str(), "account",
                             account_text.c_str(), nullptr);
  if (slot.error) return call_error(slot);
  return std::nullopt;
}

}  // namespace tovel

#endif
