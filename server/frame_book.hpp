#pragma once

#include <cstdint>
#include <string>

#include "accounts.hpp"
#include "database.hpp"
#include "failure.hpp"
#include "file_store.hpp"
#include "image_data.hpp"

namespace orvix_service {

// Uploaded frames and whose they are. A user's stored frames count against a quota; a frame is
// removed once it is older than the retention period and no queued or running job needs it.
class FrameBook {
public:
    FrameBook(Database& db, FileStore& files, std::int64_t quota_bytes, std::int64_t retention_seconds)
        : db_(db), files_(files), quota_(quota_bytes), retention_(retention_seconds) {}

    // Stores the user's frame; answers its path inside the files folder. 413 when it would take
    // the user's frames past the quota.
    Outcome<std::string> store(const User& user, const Image& image);
    // Removes the frames (those of older versions of the service included) that have passed the
    // retention period at `now` and that no queued or running job names; answers how many.
    Result<int> sweep(std::int64_t now);

    std::int64_t retention_seconds() const { return retention_; }

private:
    Database& db_;
    FileStore& files_;
    std::int64_t quota_;
    std::int64_t retention_;
};

}  // namespace orvix_service
