/*
 * Asks the web service for the credit balance and starts a checkout for a pack, both through
 * service::call with the caller's token as bearer. They differ in how a reply is judged: the
 * balance takes any JSON, the checkout treats an "error" string as failure.
 */
#include "service/credits.hpp"

#include <nlohmann/json.hpp>

#include "service/call.hpp"

namespace orvix_lib::service {

using service::Reader;
using service::Rule;

Result<nlohmann::json> server_get_credits(const AppState& state, const Settings& settings,
                                          const std::string& auth_token) {
    // Any JSON reply is the balance: the page reads its "credits" member whatever else it holds.
    static constexpr service::Endpoint kCredits{"GET", "/credits", Reader::json, Rule::none,
                                                "Credits request failed: {}", "Failed to parse response: {}"};
    return service::call(state, settings, kCredits, auth_token, nullptr);
}

// The pack name is sent as given, with no check here; a reply of {"error": "unknown pack"} comes
// back as the failure text "unknown pack".
Result<nlohmann::json> server_create_checkout(const AppState& state, const Settings& settings,
                                              const std::string& auth_token, const std::string& pack) {
    static constexpr service::Endpoint kCheckout{"POST", "/credits/checkout", Reader::json, Rule::error_string,
                                                 "Checkout request failed: {}", "Failed to parse response: {}"};
    const nlohmann::json body = {{"pack", pack}};
    return service::call(state, settings, kCheckout, auth_token, &body);
}

}  // namespace orvix_lib::service
