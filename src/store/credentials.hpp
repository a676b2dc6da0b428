#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "result.hpp"
#include "settings/settings.hpp"
#include "store/stored_credentials.hpp"

namespace orvix_lib::store {

// The credential store's item that holds the stored form: `service` is the application identifier.
inline constexpr std::string_view kCredentialsAccount = "credentials";

Result<void> save_credentials(const Settings& settings, std::optional<std::string> auth_token,
                              std::optional<std::string> fal_key);

// The item's values; without an item, those of a `credentials.json` in the application data
// folder, which are then moved into a new item; otherwise both absent.
Result<StoredCredentials> load_credentials(const Settings& settings);

}  // namespace orvix_lib::store
