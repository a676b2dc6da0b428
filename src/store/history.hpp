#pragma once

#include <cstdint>
#include <optional>
#include <string>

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

// The page's stored lists: its past runs ("history.json"), and the paid jobs that it has not yet
// brought home ("pending-jobs.json"), kept apart so that the history's file stays as it always was.
enum class StoredList { history, pending_jobs };

// What a save did besides writing the list.
struct SavedList {
    // Where it kept the file it replaced, when the page could not have read that file.
    std::optional<std::string> kept_as;
};

// A list is the page's own: stored and returned without being read. A save replaces the file
// whole and at once; a file that no longer parses is kept beside it first, as
// "<file name>.unreadable-<UTC time>". So is a pending-jobs file that parses but is not a list:
// the page reads nothing from it, and its next save would leave nothing of it.
Result<SavedList> save_history(const Settings& settings, const nlohmann::json& entries,
                               StoredList list = StoredList::history);
Result<SavedList> save_history(const Settings& settings, const nlohmann::json& entries, HistorySaveTicket ticket,
                               StoredList list = StoredList::history);
Result<nlohmann::json> load_history(const Settings& settings, StoredList list = StoredList::history);

}  // namespace orvix_lib::store

// The rest of the program calls these by their names in orvix_lib.
namespace orvix_lib {
using store::save_history;
}  // namespace orvix_lib
