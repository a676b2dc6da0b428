#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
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
    // `claim_wait`: how long a Pay or Cancel waits for another Pay of the same checkout to end.
    Checkouts(Database& db, PaymentProcessor& processor,
              std::chrono::milliseconds claim_wait = std::chrono::seconds(10))
        : db_(db), processor_(processor), claim_wait_(claim_wait) {}

    // Opens a checkout; answers its id. An unknown pack is refused (400).
    Outcome<std::string> open(const User& user, std::string_view pack_id);
    // 404 when there is no such checkout.
    Outcome<Checkout> find(std::string_view id);
    // Confirms the payment and credits the pack. The processor is asked once per checkout however
    // often Pay is sent, and never after a Cancel; a Pay that finds another one asking waits for its
    // outcome (409 if that takes longer than claim_wait). Answers the state after the attempt.
    Outcome<CheckoutState> pay(std::string_view id);
    // Cancels a checkout that is still pending and not being paid (it waits for a Pay in progress);
    // answers the state after the attempt.
    Outcome<CheckoutState> cancel(std::string_view id);
    // At start: Pays cut off by the last stop no longer hold their checkouts.
    static Result<void> recover(Database& db);

private:
    struct Standing;

    Outcome<Checkout> find_hashed(const std::string& id_hash);
    Outcome<std::optional<Standing>> standing(const std::string& id_hash);
    // Runs `claim_sql` (id hash, now), which moves a pending checkout that no Pay holds; answers
    // pending when it did, else the state once no Pay holds the checkout.
    Outcome<CheckoutState> settle_claim(const std::string& id_hash, std::string_view claim_sql);

    Database& db_;
    PaymentProcessor& processor_;
    std::chrono::milliseconds claim_wait_;
};

}  // namespace orvix_service
