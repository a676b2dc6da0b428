/*
 * Keeps the two credentials together as one text item in the credential store. Loading asks the
 * store first and turns to the credentials file only when the store reports no item, then tries to
 * move the file's values into the store. Both paths parse the text through the same helper, so a
 * malformed text reads the same to the caller wherever it came from.
 */
#include "store/credentials.hpp"

#include <filesystem>

#include <fmt/core.h>

#include "store/file_io.hpp"
#include "store/file_paths.hpp"
#include "store/secret_store.hpp"

namespace orvix_lib::store {

namespace {

store::SecretKey item_key(const Settings& settings) { return {settings.app_identifier, kCredentialsAccount}; }

Result<void> store_item(const Settings& settings, const std::string& stored_text) {
    return store::store_secret(item_key(settings), settings.app_identifier, stored_text);
}

Result<StoredCredentials> read_or_explain(std::string_view text) {
    auto credentials = read_stored_credentials(text);
    if (!credentials) return fail(fmt::format("Failed to parse credentials: {}", credentials.error()));
    return credentials;
}

}  // namespace

Result<void> save_credentials(const Settings& settings, std::optional<std::string> auth_token,
                              std::optional<std::string> fal_key) {
    // The text is built from these arguments alone; earlier values are not read or merged in, so
    // an absent argument is written as absent.
    const auto text = to_stored_text({std::move(auth_token), std::move(fal_key)});
    if (!text) return fail(fmt::format("Failed to serialize credentials: {}", text.error()));
    if (auto stored = store_item(settings, *text); !stored) {
        return fail(fmt::format("Failed to store credentials in keychain: {}", stored.error()));
    }
    return {};
}

Result<StoredCredentials> load_credentials(const Settings& settings) {
    const auto item = store::find_secret(item_key(settings));
    if (!item) return fail(fmt::format("Failed to read credentials from keychain: {}", item.error()));
    // The outer result tells whether the lookup worked, the inner optional whether an item exists.
    // An item that does not parse is an error and does not lead to the file.
    if (*item) return read_or_explain(**item);

    const auto path = credentials_file_path(settings);
    if (!path) return std::unexpected(path.error());
    const auto file = store::read_text_file(*path);
    if (!file) return fail(fmt::format("Failed to read credentials: {}", file.error()));
    // No file either: a first start is a success with both values absent.
    if (!*file) return StoredCredentials{};
    auto credentials = read_or_explain((*file)->text);
    if (!credentials) return credentials;

    // Take the file over. Once the credential store holds the values, a copy in the clear is only
    // a risk, so the file goes; while it cannot be taken over, it stays and is read again next time.
    if (const auto text = to_stored_text(*credentials); text && store_item(settings, *text)) {
        // A failed removal does not fail the load, since the values are already in hand and
        // stored.
        std::error_code ignored;
        std::filesystem::remove(*path, ignored);
    }
    return credentials;
}

}  // namespace orvix_lib::store
