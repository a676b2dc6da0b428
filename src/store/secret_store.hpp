#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "result.hpp"

namespace orvix_lib::store {

// One item of the user's credential store, named the way a keychain names a generic password.
struct SecretKey {
    std::string_view service;
    std::string_view account;
};

// The item's data; none when the store holds no such item. A failure carries the store's own
// error text.
Result<std::optional<std::string>> find_secret(const SecretKey& key);

// Replaces the data of the item, or adds the item when there is none, so that there is never more
// than one. `label` is what a keyring manager shows for it.
Result<void> store_secret(const SecretKey& key, std::string_view label, std::string_view data);

}  // namespace orvix_lib::store
