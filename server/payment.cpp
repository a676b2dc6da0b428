/*
 * Confirms each charge at once without looking at it, so a checkout never fails at this step.
 */
#include "payment.hpp"

namespace orvix_service {

namespace {

class LocalProcessor final : public PaymentProcessor {
public:
    Result<void> confirm(const Charge&) override { return {}; }
};

}  // namespace

std::unique_ptr<PaymentProcessor> make_local_processor() { return std::make_unique<LocalProcessor>(); }

}  // namespace orvix_service
