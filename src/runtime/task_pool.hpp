#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace orvix_lib::runtime {

// Runs every task at once on a thread of its own: an idle worker takes it, or a new worker is
// started. A task that blocks (a download that never ends, a child process) therefore never delays
// another, and there is no queue or limit. Idle workers are kept for a while for reuse, then end.
class TaskPool {
public:
    using Task = std::move_only_function<void()>;

    explicit TaskPool(std::chrono::milliseconds keep_idle = std::chrono::seconds(60));
    // Workers that are still running keep what they need alive; they are abandoned, not joined.
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    void spawn(Task task);

    // Threads started so far, and threads now waiting for work (for tests and benchmarks).
    size_t threads_started() const;
    size_t idle_workers() const;

    struct Shared;  // what the workers share with the pool; outlives it while they run

private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace orvix_lib::runtime
