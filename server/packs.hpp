#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace orvix_service {

// A credit pack that the Credits view offers.
struct Pack {
    std::string_view id;
    std::string_view label;
    std::int64_t credits;
    std::int64_t price_usd;  // whole US dollars
};

std::span<const Pack> packs();
const Pack* find_pack(std::string_view id);

}  // namespace orvix_service
