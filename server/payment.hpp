#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "result.hpp"

namespace orvix_service {

using orvix_lib::Result;

// What is being paid for.
struct Charge {
    std::string checkout_id_hash;  // stable per checkout: an idempotency key for a processor
    std::int64_t user_id = 0;
    std::int64_t price_usd = 0;
    std::string description;
};

// The one step a payment processor takes: confirm that the money for a checkout was received.
// The checkout book credits the account only after it succeeds, and at most once per checkout.
class PaymentProcessor {
public:
    virtual ~PaymentProcessor() = default;
    virtual Result<void> confirm(const Charge& charge) = 0;
};

// The service's stand-in for a real processor: the Pay button of its own checkout page is the
// payment, so every charge is confirmed.
std::unique_ptr<PaymentProcessor> make_local_processor();

}  // namespace orvix_service
