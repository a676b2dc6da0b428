/*
 * Keeps jobs as rows that go from 'queued' to 'processing' and end as 'completed' or 'failed',
 * moving the owner's credits alongside. submit() charges and inserts, claim_next() hands the row
 * to a worker, and complete() or mark_failed() ends it. recover() has to run before workers claim,
 * since it cannot tell a live render from one that was cut off. The updates test the state they
 * leave, so a repeated complete() or mark_failed() changes nothing.
 */
#include "jobs.hpp"

#include <fmt/core.h>

#include <vector>

#include "job_orders.hpp"
#include "secrets.hpp"

namespace orvix_service {

using orvix_lib::fail;

namespace {

// These texts are stored in the kind column and compared in queries. claim_next() reads any text
// but "upscale" as generate, so a new kind has to be handled there too.
std::string_view kind_text(JobKind kind) { return kind == JobKind::generate ? "generate" : "upscale"; }

}  // namespace

Outcome<std::string> Jobs::submit(const User& user, const NewJob& job) {
    const std::string id = random_secret(18);
    // The video's name is a secret of its own: its URL is public, the job id stays the owner's.
    const std::string output = std::string(videos_folder) + "/" + random_secret(18) + ".mp4";
    const std::int64_t now = now_seconds();
    auto lock = db_.lock();
    Transaction transaction(db_);
    if (auto begun = transaction.begun(); !begun) return internal(begun.error());

    // Checked before the charge, so a refused source costs nothing; another user's video and an
    // unfinished one get the same 404.
    if (job.source) {
        auto owned = db_.query("SELECT 1 FROM jobs WHERE output = ?1 AND user_id = ?2 AND state = 'completed'");
        owned.bind(1, *job.source).bind(2, user.id);
        auto row = owned.step();
        if (!row) return internal(row.error());
        if (!*row) return refuse(404, "Video not found");
    }

    // The balance test and the charge are one statement, so requests at the same time can never
    // spend more than the balance.
    auto charge = db_.query("UPDATE users SET credits = credits - ?2 WHERE id = ?1 AND credits >= ?2");
    if (auto done = charge.bind(1, user.id).bind(2, job.cost).run(); !done) return internal(done.error());
    // No row changed means that the balance is below the cost, or that the user is gone, which
    // reports 0. With cost 5 and balance 3 the answer is "need 5, have 3".
    if (db_.changes() == 0) {
        auto balance = db_.query("SELECT credits FROM users WHERE id = ?1");
        balance.bind(1, user.id);
        auto row = balance.step();
        if (!row) return internal(row.error());
        const std::int64_t have = *row ? balance.integer(0) : 0;
        return refuse(402, fmt::format("Insufficient credits: need {}, have {}", job.cost, have));
    }

    auto insert = db_.query(
        "INSERT INTO jobs (id, user_id, kind, state, parameters, cost, output, attempts, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, 'queued', ?4, ?5, ?6, 0, ?7, ?7)");
    insert.bind(1, id).bind(2, user.id).bind(3, kind_text(job.kind)).bind(4, job.parameters).bind(5, job.cost);
    if (auto done = insert.bind(6, output).bind(7, now).run(); !done) return internal(done.error());
    if (auto committed = transaction.commit(); !committed) return internal(committed.error());
    return id;
}

Outcome<JobStatus> Jobs::status(const User& user, JobKind kind, std::string_view id) {
    auto lock = db_.lock();
    auto select = db_.query("SELECT state, output, error FROM jobs WHERE id = ?1 AND user_id = ?2 AND kind = ?3");
    select.bind(1, id).bind(2, user.id).bind(3, kind_text(kind));
    auto row = select.step();
    if (!row) return internal(row.error());
    if (!*row) return refuse(404, kind == JobKind::generate ? "Generation not found" : "Upscale job not found");
    JobStatus status{select.text(0), std::nullopt, std::nullopt};
    // The output name is in the row from submit() on, so it is held back until the video is
    // finished.
    if (status.state == "completed") status.output = select.text(1);
    if (status.state == "failed") status.error = select.text(2);
    return status;
}

Result<std::optional<ClaimedJob>> Jobs::claim_next() {
    auto lock = db_.lock();
    // Choosing and marking are one statement, so two workers cannot take the same job. The order
    // follows number, not created_at, so a changed clock does not reorder the queue. attempts
    // grows at the claim, so a run that is cut off still counts.
    auto claim = db_.query(
        "UPDATE jobs SET state = 'processing', attempts = attempts + 1, updated_at = ?1 WHERE number = "
        "(SELECT number FROM jobs WHERE state = 'queued' ORDER BY number LIMIT 1) RETURNING id, kind, parameters, output");
    claim.bind(1, now_seconds());
    auto row = claim.step();
    if (!row) return fail(row.error());
    if (!*row) return std::optional<ClaimedJob>();
    ClaimedJob job{claim.text(0), claim.text(1) == "upscale" ? JobKind::upscale : JobKind::generate, claim.text(2),
                   claim.text(3)};
    if (auto rest = claim.run(); !rest) return fail(rest.error());
    return std::optional<ClaimedJob>(std::move(job));
}

Result<void> Jobs::complete(const std::string& id) {
    auto lock = db_.lock();
    auto update = db_.query(
        "UPDATE jobs SET state = 'completed', updated_at = ?2 WHERE id = ?1 AND state = 'processing'");
    return update.bind(1, id).bind(2, now_seconds()).run();
}

Result<void> Jobs::mark_failed(const std::string& id, std::string_view error) {
    auto lock = db_.lock();
    Transaction transaction(db_);
    if (auto begun = transaction.begun(); !begun) return begun;
    if (auto failed = mark_failed_locked(id, error, now_seconds()); !failed) return failed;
    return transaction.commit();
}

// The caller holds the database lock and an open transaction, so the state change and the refund
// are committed together.
Result<void> Jobs::mark_failed_locked(const std::string& id, std::string_view error, std::int64_t now) {
    // Only the update that moves the job out of a running state refunds it.
    auto mark = db_.query(
        "UPDATE jobs SET state = 'failed', error = ?2, updated_at = ?3 WHERE id = ?1 AND state IN "
        "('queued', 'processing') RETURNING user_id, cost");
    mark.bind(1, id).bind(2, error).bind(3, now);
    auto row = mark.step();
    if (!row) return fail(row.error());
    // No row: the job is unknown or has already ended, so nothing is refunded and the call
    // succeeds.
    if (!*row) return {};
    const std::int64_t user_id = mark.integer(0);
    const std::int64_t cost = mark.integer(1);
    if (auto rest = mark.run(); !rest) return rest;
    auto refund = db_.query("UPDATE users SET credits = credits + ?2 WHERE id = ?1");
    return refund.bind(1, user_id).bind(2, cost).run();
}

Result<void> Jobs::recover() {
    const std::int64_t now = now_seconds();
    auto lock = db_.lock();
    Transaction transaction(db_);
    if (auto begun = transaction.begun(); !begun) return begun;
    // The ids are gathered first, so that the select is done with before the same table is
    // updated.
    std::vector<std::string> worn_out;
    {
        auto select = db_.query("SELECT id FROM jobs WHERE state = 'processing' AND attempts >= ?1");
        select.bind(1, max_attempts);
        for (;;) {
            auto row = select.step();
            if (!row) return fail(row.error());
            if (!*row) break;
            worn_out.push_back(select.text(0));
        }
    }
    const std::string error = fmt::format(
        "The render was interrupted {} times and has been given up; the credits were refunded", max_attempts);
    for (const auto& id : worn_out)
        if (auto failed = mark_failed_locked(id, error, now); !failed) return failed;
    // Must follow the loop above: the worn-out jobs are 'failed' by now and no longer match. With
    // max_attempts at 3, a job cut off in its first or second run is queued again, one cut off in
    // its third is not.
    auto requeue = db_.query("UPDATE jobs SET state = 'queued', updated_at = ?1 WHERE state = 'processing'");
    if (auto done = requeue.bind(1, now).run(); !done) return done;
    return transaction.commit();
}

}  // namespace orvix_service
