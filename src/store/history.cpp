#include "store/history.hpp"

#include <cerrno>
#include <ctime>
#include <map>
#include <mutex>
#include <unistd.h>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "store/file_io.hpp"
#include "store/file_paths.hpp"
#include "util/json_text.hpp"
#include "store/json_reader.hpp"
#include "util/os_error.hpp"

namespace orvix_lib::store {

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The page starts a save after every change without waiting for the one before, so saves overlap.
// Each takes a number when it arrives; a save whose list is older than one already in place leaves
// the file alone, so that the list that arrived last is the one that stays.
struct HistoryFiles {
    struct File {
        std::uint64_t newest_saved = 0;
        // The version last written or read whole here: it parses, and need not be read to tell.
        std::optional<store::FileStamp> known_readable;
    };

    std::mutex mutex;
    std::uint64_t last_number = 0;
    std::map<fs::path, File> files;
};

HistoryFiles& history_files() {
    static HistoryFiles files;
    return files;
}

std::string utc_stamp() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
    return text;
}

// The file's text as a value: the quick reader reads what this program writes; the library reads
// what it leaves, and words what does not parse. Both stop at the same depth, so that writing the
// value out never recurses without bound.
Result<json> parse_history(std::string_view text) {
    if (auto value = store::read_json_fast(text)) return std::move(*value);
    auto value = util::read_json_bounded(text);
    if (!value) return fail(util::json_error_text(value.error()));
    return value;
}

// Whether the page reads what the file holds: the history, whatever it is (the page judges it);
// the paid jobs only from a list.
bool page_reads(const Result<json>& value, StoredList list) {
    return value && (list == StoredList::history || value->is_array());
}

// A file that the page could not read is about to be replaced: it stays beside it under a name of
// its own, so that what the page could not read is not lost with it. Answers that name.
Result<std::optional<std::string>> keep_if_unreadable(const fs::path& path, HistoryFiles::File& file,
                                                      StoredList list) {
    const auto stamp = store::regular_file_stamp(path);
    if (!stamp || stamp == file.known_readable) return std::nullopt;
    const auto read = store::read_text_file(path);
    if (read && (!*read || page_reads(parse_history((*read)->text), list))) {
        if (*read) file.known_readable = (*read)->stamp;
        return std::nullopt;
    }
    const std::string base = fmt::format("{}.unreadable-{}", path.string(), utc_stamp());
    for (int copy = 1;; ++copy) {
        const std::string name = copy == 1 ? base : fmt::format("{}-{}", base, copy);
        // A hard link keeps the file in place until the rename replaces it, and never overwrites.
        if (::link(path.c_str(), name.c_str()) == 0) return name;
        if (errno != EEXIST) return fail(util::last_os_error_text());
    }
}

// Where a list lives, and the word its messages use for it.
struct ListFile {
    Result<fs::path> path;
    std::string_view noun;
};

ListFile list_file(const Settings& settings, StoredList list) {
    if (list == StoredList::pending_jobs) return {pending_jobs_file_path(settings), "pending jobs"};
    return {history_file_path(settings), "history"};
}

}  // namespace

HistorySaveTicket arrive_history_save() {
    auto& files = history_files();
    std::lock_guard lock(files.mutex);
    return {++files.last_number};
}

Result<SavedList> save_history(const Settings& settings, const json& entries, StoredList list) {
    return save_history(settings, entries, arrive_history_save(), list);
}

Result<SavedList> save_history(const Settings& settings, const json& entries, HistorySaveTicket ticket,
                               StoredList list) {
    const auto [path, noun] = list_file(settings, list);
    if (!path) return std::unexpected(path.error());

    std::string text;
    try {
        text = entries.dump(2);
    } catch (const json::exception& error) {
        return fail(fmt::format("Failed to serialize {}: {}", noun, util::json_error_text(error.what())));
    }

    auto& files = history_files();
    {
        // Skips the writing when a later list has already landed.
        std::lock_guard lock(files.mutex);
        if (ticket.number < files.files[*path].newest_saved) return SavedList{};
    }
    auto staged = store::StagedFile::write(*path, text);
    if (!staged) return fail(fmt::format("Failed to write {}: {}", noun, staged.error()));

    std::lock_guard lock(files.mutex);
    auto& file = files.files[*path];
    // A list that arrived later is already in place; this one is out of date, not failed.
    if (ticket.number < file.newest_saved) return SavedList{};
    auto kept = keep_if_unreadable(*path, file, list);
    if (!kept) return fail(fmt::format("Failed to write {}: {}", noun, kept.error()));
    if (auto committed = staged->commit(); !committed) {
        return fail(fmt::format("Failed to write {}: {}", noun, committed.error()));
    }
    file.newest_saved = ticket.number;
    file.known_readable = staged->stamp();
    return SavedList{std::move(*kept)};
}

Result<json> load_history(const Settings& settings, StoredList list) {
    const auto [path, noun] = list_file(settings, list);
    if (!path) return std::unexpected(path.error());
    const auto read = store::read_text_file(*path);
    if (!read) return fail(fmt::format("Failed to read {}: {}", noun, read.error()));
    if (!*read) return json::array();

    auto value = parse_history((*read)->text);
    if (!value) return fail(fmt::format("Failed to parse {}: {}", noun, value.error()));
    if (page_reads(value, list)) {
        auto& files = history_files();
        std::lock_guard lock(files.mutex);
        files.files[*path].known_readable = (*read)->stamp;
    }
    return std::move(*value);
}

}  // namespace orvix_lib::store
