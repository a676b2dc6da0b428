// The credential store on Linux: the Secret Service (GNOME Keyring, KWallet) through libsecret.
#include "store/secret_store.hpp"

#include <libsecret/secret.h>

#include "util/handle.hpp"

namespace orvix_lib::store {

namespace {

using ErrorPtr = util::Handle<GError, g_error_free>;
// secret_password_free wipes the memory before releasing it.
using PasswordPtr = util::Handle<gchar, secret_password_free>;

// Items are matched by `service` and `account` alone, as a keychain matches a generic password;
// the schema name is recorded on the item but not required for a match.
SecretSchema schema() {
    SecretSchema schema{};
    schema.name = "org.freedesktop.Secret.Generic";
    schema.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    schema.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return schema;
}

std::string error_text(const ErrorPtr& error) {
    return error && error->message ? error->message : "unknown Secret Service error";
}

}  // namespace

Result<std::optional<std::string>> find_secret(const SecretKey& key) {
    const SecretSchema item_schema = schema();
    const std::string service(key.service);
    const std::string account(key.account);
    GError* raw_error = nullptr;
    PasswordPtr password(secret_password_lookup_sync(&item_schema, nullptr, &raw_error, "service", service.c_str(),
                                                     "account", account.c_str(), nullptr));
    ErrorPtr error(raw_error);
    if (error) return fail(error_text(error));
    // No data and no error: the store holds no such item.
    if (!password) return std::optional<std::string>();
    return std::optional<std::string>(password.get());
}

Result<void> store_secret(const SecretKey& key, std::string_view label, std::string_view data) {
    const SecretSchema item_schema = schema();
    const std::string service(key.service);
    const std::string account(key.account);
    const std::string label_text(label);
    const std::string data_text(data);
    GError* raw_error = nullptr;
    // Storing with the same attributes replaces the item that is there.
    const gboolean stored = secret_password_store_sync(&item_schema, SECRET_COLLECTION_DEFAULT, label_text.c_str(),
                                                       data_text.c_str(), nullptr, &raw_error, "service",
                                                       service.c_str(), "account", account.c_str(), nullptr);
    ErrorPtr error(raw_error);
    if (error || !stored) return fail(error_text(error));
    return {};
}

}  // namespace orvix_lib::store
