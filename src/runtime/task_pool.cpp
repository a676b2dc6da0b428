#include "runtime/task_pool.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace orvix_lib::runtime {

namespace {

// One waiting worker. The spawner hands a task straight into its slot, so a wake-up never has to
// look for work and no task can be picked up by a worker that is about to retire. Each slot has
// its own lock, and the spawner signals after letting go of it: the woken worker finds the lock
// free and runs at once, one wake-up per task. An idle worker sleeps: calls come far apart
// compared to a hand-over, so waiting for them by spinning would only burn a core.
struct Slot {
    std::mutex mutex;
    std::condition_variable wake;
    TaskPool::Task task;
};

}  // namespace

struct TaskPool::Shared {
    std::mutex mutex;
    std::vector<std::shared_ptr<Slot>> idle;
    std::chrono::milliseconds keep_idle;
    size_t started = 0;
};

namespace {

// Waits in the idle list for the next task; none when the worker should retire.
TaskPool::Task next_task(TaskPool::Shared& shared, const std::shared_ptr<Slot>& slot) {
    {
        std::lock_guard lock(shared.mutex);
        shared.idle.push_back(slot);
    }
    std::unique_lock lock(slot->mutex);
    const auto handed = [&] { return bool(slot->task); };
    if (!slot->wake.wait_for(lock, shared.keep_idle, handed)) {
        lock.unlock();
        {
            std::lock_guard idle_lock(shared.mutex);
            if (const auto mine = std::ranges::find(shared.idle, slot); mine != shared.idle.end()) {
                shared.idle.erase(mine);
                return nullptr;
            }
        }
        // A spawner took this slot just as the wait ran out: its task is on the way.
        lock.lock();
        slot->wake.wait(lock, handed);
    }
    return std::exchange(slot->task, nullptr);
}

void work(const std::shared_ptr<TaskPool::Shared>& shared, TaskPool::Task task) {
    const auto slot = std::make_shared<Slot>();
    while (task) {
        task();
        task = nullptr;  // what the task held goes before the worker waits again
        task = next_task(*shared, slot);
    }
}

}  // namespace

TaskPool::TaskPool(std::chrono::milliseconds keep_idle) : shared_(std::make_shared<Shared>()) {
    shared_->keep_idle = keep_idle;
}

TaskPool::~TaskPool() = default;

void TaskPool::spawn(Task task) {
    if (!task) return;  // an empty task would read as "nothing handed" to the worker that took it
    std::shared_ptr<Slot> slot;
    {
        std::lock_guard lock(shared_->mutex);
        if (!shared_->idle.empty()) {
            slot = std::move(shared_->idle.back());
            shared_->idle.pop_back();
        } else {
            ++shared_->started;
        }
    }
    if (slot) {
        {
            std::lock_guard lock(slot->mutex);
            slot->task = std::move(task);
        }
        slot->wake.notify_one();  // `slot` keeps the worker's slot alive until here
        return;
    }
    // Owned here until the thread is known to exist: if it cannot be started, the task still runs
    // (inline) rather than being lost with its caller's reply.
    auto owned = std::make_unique<Task>(std::move(task));
    try {
        std::thread([shared = shared_, first = owned.get()] {
            work(shared, std::move(*std::unique_ptr<Task>(first)));
        }).detach();
        owned.release();
    } catch (const std::system_error&) {
        {
            std::lock_guard lock(shared_->mutex);
            --shared_->started;
        }
        (*owned)();
    }
}

size_t TaskPool::threads_started() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->started;
}

size_t TaskPool::idle_workers() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->idle.size();
}

}  // namespace orvix_lib::runtime
