#pragma once

#include <optional>
#include <string>

#include "result.hpp"
#include "settings.hpp"

namespace orvix_lib {

struct StoredCredentials {
    std::optional<std::string> auth_token;
    std::optional<std::string> fal_key;

    bool operator==(const StoredCredentials&) const = default;
};

// Compact JSON: {"auth_token":…,"fal_key":…}, absent values as null.
std::string to_json_text(const StoredCredentials& credentials);

Result<void> save_credentials(const Settings& settings, std::optional<std::string> auth_token,
                              std::optional<std::string> fal_key);
Result<StoredCredentials> load_credentials(const Settings& settings);

}  // namespace orvix_lib
