#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "accounts.hpp"
#include "database.hpp"
#include "failure.hpp"

namespace orvix_service {

enum class JobKind { generate, upscale };

// A job as its owner's poll sees it.
struct JobStatus {
    std::string state;                  // "queued", "processing", "completed" or "failed"
    std::optional<std::string> output;  // the video inside the files folder, once completed
    std::optional<std::string> error;   // why it failed
};

struct NewJob {
    JobKind kind = JobKind::generate;
    std::string parameters;  // the order as JSON text
    std::int64_t cost = 0;
    // An upscale's input: it must be a completed video of the same user.
    std::optional<std::string> source;
};

// A job that a worker has taken.
struct ClaimedJob {
    std::string id;
    JobKind kind = JobKind::generate;
    std::string parameters;
    std::string output;  // where the video goes inside the files folder
};

// The book of generation and upscale jobs. A job's id is an unguessable text; its credits are
// taken when it is queued and given back exactly once if it fails.
class Jobs {
public:
    // A job that was cut off by a stop this often is failed rather than run again.
    static constexpr std::int64_t max_attempts = 3;

    explicit Jobs(Database& db) : db_(db) {}

    // Charges the user and queues the job in one transaction; answers its id. 402 when the
    // balance is short, 404 when an upscale's source is not a finished video of this user.
    Outcome<std::string> submit(const User& user, const NewJob& job);
    // 404 for a job that is not this user's or not of this kind, so that others' ids tell nothing.
    Outcome<JobStatus> status(const User& user, JobKind kind, std::string_view id);

    // The oldest queued job, now "processing"; none when the queue is empty.
    Result<std::optional<ClaimedJob>> claim_next();
    Result<void> complete(const std::string& id);
    // Marks a queued or processing job failed and refunds it; a second call changes nothing.
    Result<void> mark_failed(const std::string& id, std::string_view error);
    // At start: jobs cut off by the last stop go back to the queue, or fail with a refund once
    // they have been tried max_attempts times.
    Result<void> recover();

private:
    Result<void> mark_failed_locked(const std::string& id, std::string_view error, std::int64_t now);

    Database& db_;
};

}  // namespace orvix_service
