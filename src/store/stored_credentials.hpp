#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "result.hpp"

namespace orvix_lib::store {

struct StoredCredentials {
    std::optional<std::string> auth_token;
    std::optional<std::string> fal_key;

    bool operator==(const StoredCredentials&) const = default;
};

// Compact JSON: {"auth_token":…,"fal_key":…}, absent values as null.
std::string to_json_text(const StoredCredentials& credentials);

// The stored form: the same object pretty-printed with a 2-space indent and no final line break.
// Fails when a value is not UTF-8, rather than storing an altered secret.
Result<std::string> to_stored_text(const StoredCredentials& credentials);

// Reads the object form (`auth_token`, `fal_key`: a string or null each, other keys ignored) or
// the array form of exactly two elements. A key given twice, a value of another type, and
// anything but white space after the value fail; each message names its line and column.
Result<StoredCredentials> read_stored_credentials(std::string_view text);

}  // namespace orvix_lib::store

// The rest of the program calls these by their names in orvix_lib.
namespace orvix_lib {
using store::StoredCredentials;
}  // namespace orvix_lib
