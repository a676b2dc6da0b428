#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "accounts.hpp"
#include "database.hpp"
#include "failure.hpp"
#include "packs.hpp"
#include "payment.hpp"

namespace orvix_service {

enum class CheckoutState { pending, paid, cancelled };

struct Checkout {
    std::string id_hash;
    std::int64_t user_id = 0;
    const Pack* pack = nullptr;
    CheckoutState state = CheckoutState::pending;
};

// The book of checkouts: one per pack purchase, opened by the app and settled on the service's
// checkout page. A checkout id is a secret (it names the page); only its hash is stored.
class Checkouts {
public:
    Checkouts(Database& db, PaymentProcessor& processor) : db_(db), processor_(processor) {}

    // Opens a checkout; answers its id. An unknown pack is refused (400).
    Outcome<std::string> open(const User& user, std::string_view pack_id);
    // 404 when there is no such checkout.
    Outcome<Checkout> find(std::string_view id);
    // Confirms the payment and credits the pack; a checkout is credited at most once, however
    // often Pay is sent. Answers the state after the attempt.
    Outcome<CheckoutState> pay(std::string_view id);
    // Cancels a checkout that is still pending; answers the state after the attempt.
    Outcome<CheckoutState> cancel(std::string_view id);

private:
    Outcome<Checkout> find_hashed(const std::string& id_hash);

    Database& db_;
    PaymentProcessor& processor_;
};

}  // namespace orvix_service
