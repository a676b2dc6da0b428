#pragma once

#include <string>
#include <string_view>

#include "packs.hpp"

namespace orvix_service {

// The checkout page of a pending checkout: the pack and its price, with Pay and Cancel forms that
// POST to `action_base` + "/pay" and "/cancel".
std::string checkout_page(const Pack& pack, std::string_view action_base);

// A page with one message and a way back to the application.
std::string notice_page(std::string_view title, std::string_view text, std::string_view app_link);

}  // namespace orvix_service
