#include "store/credentials.hpp"

#include "util/json_text.hpp"

namespace orvix_lib {

std::string to_json_text(const StoredCredentials& credentials) {
    auto text = [](const std::optional<std::string>& value) { return value ? util::json_quote(*value) : "null"; };
    return "{\"auth_token\":" + text(credentials.auth_token) + ",\"fal_key\":" + text(credentials.fal_key) + "}";
}

Result<void> save_credentials(const Settings&, std::optional<std::string>, std::optional<std::string>) {
    return fail("save_credentials is not available in this build yet");
}

Result<StoredCredentials> load_credentials(const Settings&) {
    return fail("load_credentials is not available in this build yet");
}

}  // namespace orvix_lib
