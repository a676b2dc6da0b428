// Placeholders until the service client lands: each command answers its own error string.
#include <nlohmann/json.hpp>

#include "service/auth.hpp"
#include "service/credits.hpp"
#include "service/jobs.hpp"

namespace orvix_lib {

namespace {
// Returns the bare unexpected, which converts to a Result of either value type used below; that
// lets one helper serve the JSON commands and the string one. For "server_login" the text is
// "server_login is not available in this build yet".
std::unexpected<std::string> not_yet(std::string_view name) {
    // A string_view cannot be joined to a literal with + here, hence the std::string first.
    return fail(std::string(name) + " is not available in this build yet");
}
}  // namespace

// The parameters are unnamed because none is read: the answer does not depend on state, settings
// or token. The command's name is repeated by hand, so a renamed function needs its text changed
// too.
Result<nlohmann::json> server_login(const AppState&, const Settings&, const std::string&) {
    return not_yet("server_login");
}
Result<nlohmann::json> server_verify(const AppState&, const Settings&, const std::string&) {
    return not_yet("server_verify");
}
Result<nlohmann::json> server_get_me(const AppState&, const Settings&, const std::string&) {
    return not_yet("server_get_me");
}
Result<nlohmann::json> server_get_credits(const AppState&, const Settings&, const std::string&) {
    return not_yet("server_get_credits");
}
Result<nlohmann::json> server_create_checkout(const AppState&, const Settings&, const std::string&,
                                              const std::string&) {
    return not_yet("server_create_checkout");
}
Result<std::string> server_upload_frame(const AppState&, const Settings&, const std::string&, const std::string&) {
    return not_yet("server_upload_frame");
}
Result<nlohmann::json> server_generate(const AppState&, const Settings&, const std::string&,
                                       const api::GenerationRequest&) {
    return not_yet("server_generate");
}
// Fails outright instead of answering a status value, so a caller sees an error on the first poll.
Result<nlohmann::json> server_poll(const AppState&, const Settings&, const std::string&, const std::string&) {
    return not_yet("server_poll");
}
Result<nlohmann::json> server_submit_upscale(const AppState&, const Settings&, const std::string&,
                                             const std::string&, const std::string&, const std::string&) {
    return not_yet("server_submit_upscale");
}
Result<nlohmann::json> server_poll_upscale(const AppState&, const Settings&, const std::string&, const std::string&,
                                           const std::string&) {
    return not_yet("server_poll_upscale");
}

}  // namespace orvix_lib
