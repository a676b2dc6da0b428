#pragma once

#include <nlohmann/json_fwd.hpp>

#include "result.hpp"
#include "settings.hpp"

namespace orvix_lib {

// The history list is the page's own: stored and returned without being read.
Result<void> save_history(const Settings& settings, const nlohmann::json& entries);
Result<nlohmann::json> load_history(const Settings& settings);

}  // namespace orvix_lib
