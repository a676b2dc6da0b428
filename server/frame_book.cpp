#include "frame_book.hpp"

#include <chrono>
#include <set>

#include "job_orders.hpp"
#include "secrets.hpp"

namespace orvix_service {

namespace fs = std::filesystem;

namespace {

std::string duration_words(std::int64_t seconds) {
    const auto plural = [](std::int64_t n, const char* unit) {
        return std::to_string(n) + " " + unit + (n == 1 ? "" : "s");
    };
    if (seconds % 3600 == 0) return plural(seconds / 3600, "hour");
    if (seconds % 60 == 0) return plural(seconds / 60, "minute");
    return plural(seconds, "second");
}

}  // namespace

Outcome<std::string> FrameBook::store(const User& user, const Image& image) {
    const std::string relative = FileStore::new_frame_name(image);
    const auto bytes = static_cast<std::int64_t>(image.bytes.size());
    {
        // Checking the quota and booking the frame is one step, so uploads at once cannot pass it.
        auto lock = db_.lock();
        auto used = db_.query("SELECT coalesce(sum(bytes), 0) FROM frames WHERE user_id = ?1");
        used.bind(1, user.id);
        auto row = used.step();
        if (!row) return internal(row.error());
        const std::int64_t total = *row ? used.integer(0) : 0;
        if (auto rest = used.run(); !rest) return internal(rest.error());
        if (total + bytes > quota_)
            return refuse(413, "Frame storage quota of " + std::to_string(quota_ / (1024 * 1024)) +
                                   " MB reached. Frames are removed " + duration_words(retention_) +
                                   " after upload once no job needs them; try again then.");
        auto insert = db_.query("INSERT INTO frames (path, user_id, bytes, created_at) VALUES (?1, ?2, ?3, ?4)");
        if (auto done = insert.bind(1, relative).bind(2, user.id).bind(3, bytes).bind(4, now_seconds()).run(); !done)
            return internal(done.error());
    }
    if (auto saved = files_.save_frame(relative, image); !saved) {
        auto lock = db_.lock();
        (void)db_.query("DELETE FROM frames WHERE path = ?1").bind(1, relative).run();
        return std::unexpected(saved.error());
    }
    return relative;
}

namespace {

// The frames that queued and running generation jobs name. Hold the database lock.
Result<std::set<std::string>> needed_frames(Database& db) {
    std::set<std::string> needed;
    auto pending = db.query("SELECT parameters FROM jobs WHERE kind = 'generate' AND state IN ('queued', 'processing')");
    for (;;) {
        auto row = pending.step();
        if (!row) return orvix_lib::fail(row.error());
        if (!*row) return needed;
        if (auto order = stored_generation_order(pending.text(0))) {
            needed.insert(order->first_frame);
            needed.insert(order->last_frame);
        }
    }
}

}  // namespace

// The database is held only for its own statements: listing the folder and removing files may
// take long, and every request needs the database.
Result<int> FrameBook::sweep(std::int64_t now) {
    const std::int64_t cutoff = now - retention_;
    std::set<std::string> booked;
    std::vector<std::string> expired;
    {
        auto lock = db_.lock();
        auto needed = needed_frames(db_);
        if (!needed) return orvix_lib::fail(needed.error());
        auto frames = db_.query("SELECT path, created_at FROM frames");
        for (;;) {
            auto row = frames.step();
            if (!row) return orvix_lib::fail(row.error());
            if (!*row) break;
            booked.insert(frames.text(0));
            if (frames.integer(1) <= cutoff && !needed->count(frames.text(0))) expired.push_back(frames.text(0));
        }
    }
    // Frames stored before their uploads were booked are judged by their files' age.
    std::error_code ec;
    const auto oldest = fs::file_time_type::clock::now() - std::chrono::seconds(now_seconds() - cutoff);
    for (auto it = fs::directory_iterator(files_.root() / "frames", ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        const std::string relative = "frames/" + it->path().filename().string();
        if (booked.count(relative) || !it->is_regular_file(ec)) continue;
        if (it->last_write_time(ec) <= oldest && !ec) expired.push_back(relative);
    }

    // A job queued meanwhile may name one of them: the frames are unbooked only after a second
    // look, and their files go after that. A file that cannot be removed stays unbooked, to be
    // judged by its age at the next sweep.
    std::vector<std::string> unbooked;
    {
        auto lock = db_.lock();
        auto needed = needed_frames(db_);
        if (!needed) return orvix_lib::fail(needed.error());
        for (const auto& relative : expired) {
            if (needed->count(relative)) continue;
            if (auto done = db_.query("DELETE FROM frames WHERE path = ?1").bind(1, relative).run(); !done)
                return orvix_lib::fail(done.error());
            unbooked.push_back(relative);
        }
    }
    int removed = 0;
    for (const auto& relative : unbooked) {
        fs::remove(files_.root() / relative, ec);
        if (!ec || ec == std::errc::no_such_file_or_directory) ++removed;
    }
    return removed;
}

}  // namespace orvix_service
