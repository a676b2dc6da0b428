/*
 * Runs a pool of threads that claim queued jobs, render them and record the outcome. Each thread
 * loops in run(): it claims under mutex_, lets go of the mutex for the render in perform(), then
 * takes it again to record. The counters and flags are shared under that mutex, and changed_
 * serves both idle threads and a waiting stop(). Where both locks are needed, the pool's comes
 * first and the database's, taken inside Jobs, second.
 */
#include "job_workers.hpp"

#include <fmt/core.h>

#include <chrono>

#include "job_orders.hpp"

namespace orvix_service {

JobWorkers::JobWorkers(Jobs& jobs, VideoEngine& engine, std::filesystem::path files_root, int count)
    : jobs_(jobs), engine_(engine), files_root_(std::move(files_root)), count_(count) {}

JobWorkers::~JobWorkers() {
    stop();
    for (auto& thread : threads_)
        if (thread.joinable()) thread.join();
}

void JobWorkers::start() {
    std::lock_guard lock(mutex_);
    running_ = count_;
    for (int i = 0; i < count_; ++i) threads_.emplace_back([this] { run(); });
}

void JobWorkers::wake() {
    {
        std::lock_guard lock(mutex_);
        ++wakes_;
    }
    changed_.notify_one();
}

bool JobWorkers::stop() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
    // Idle threads leave and lower running_ until only rendering ones are left: with 4 threads and
    // 1 render, running_ falls to 1, equals rendering_, and stop() answers false without joining.
    changed_.wait(lock, [this] { return running_ == rendering_; });
    if (rendering_ > 0) return false;
    lock.unlock();
    for (auto& thread : threads_)
        if (thread.joinable()) thread.join();
    return true;
}

void JobWorkers::abandon() {
    std::lock_guard lock(mutex_);
    abandoned_ = true;
}

void JobWorkers::run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        // The mutex is held from here to the wait below, so a wake() that follows its job's
        // queueing falls either before the claim, which then sees the job, or into the wait, where
        // wakes_ differs from seen.
        const std::uint64_t seen = wakes_;
        // Claiming under the pool's lock keeps stop() from missing a job that is being taken.
        auto job = jobs_.claim_next();
        if (job && *job) {
            ++rendering_;
            lock.unlock();
            perform(**job);
            lock.lock();
            --rendering_;
            continue;
        }
        if (!job) {
            fmt::print(stderr, "job queue: {}\n", job.error());
            // A database fault may pass; try again in a while rather than spin.
            changed_.wait_for(lock, std::chrono::seconds(1), [&] { return stopping_; });
            continue;
        }
        changed_.wait(lock, [&] { return stopping_ || wakes_ != seen; });
    }
    --running_;
    changed_.notify_all();
}

Result<void> JobWorkers::render(const ClaimedJob& job, const std::filesystem::path& output) {
    if (job.kind == JobKind::generate) {
        auto order = stored_generation_order(job.parameters);
        if (!order) return orvix_lib::fail(order.error());
        return engine_.render_transition(transition_job(*order, files_root_), output);
    }
    auto order = stored_upscale_order(job.parameters);
    if (!order) return orvix_lib::fail(order.error());
    return engine_.upscale(upscale_job(*order, files_root_), output);
}

void JobWorkers::perform(const ClaimedJob& job) {
    const auto output = files_root_ / job.output;
    auto rendered = render(job, output);
    // Held while the outcome is recorded, so abandon() comes wholly before or wholly after it;
    // when before, the row stays 'processing' for recover() to deal with.
    std::lock_guard lock(mutex_);
    if (abandoned_) return;
    std::error_code ec;
    if (rendered && !std::filesystem::is_regular_file(output, ec)) rendered = orvix_lib::fail("The video was not stored");
    Result<void> recorded;
    if (rendered) {
        recorded = jobs_.complete(job.id);
    } else {
        // Nothing may stay behind the name that a later poll would hand out.
        std::filesystem::remove(output, ec);
        recorded = jobs_.mark_failed(job.id, rendered.error());
    }
    if (!recorded) fmt::print(stderr, "job {}: {}\n", job.id, recorded.error());
    fmt::print("job {} {}{}\n", job.id, rendered ? "completed" : "failed: ", rendered ? "" : rendered.error());
}

}  // namespace orvix_service
