#pragma once

#include <cstdint>

#include <nlohmann/json_fwd.hpp>

#include "result.hpp"
#include "settings/settings.hpp"

namespace orvix_lib::store {

// A save's place in the order in which saves arrived. When saves overlap, the file ends up holding
// the list of the one that arrived last, whichever finishes first.
struct HistorySaveTicket {
    std::uint64_t number;
};
HistorySaveTicket arrive_history_save();

// The history list is the page's own: stored and returned without being read. A save replaces
// the file whole and at once; a file that no longer parses is kept beside it first, as
// "history.json.unreadable-<UTC time>".
Result<void> save_history(const Settings& settings, const nlohmann::json& entries);
Result<void> save_history(const Settings& settings, const nlohmann::json& entries, HistorySaveTicket ticket);
Result<nlohmann::json> load_history(const Settings& settings);

}  // namespace orvix_lib::store

// The rest of the program calls these by their names in orvix_lib.
namespace orvix_lib {
using store::save_history;
}  // namespace orvix_lib
