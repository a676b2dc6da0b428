#include "runtime/task_pool.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace orvix_lib::runtime {

namespace {

// One waiting worker: the spawner hands a task straight into its slot, so a wake-up never has to
// look for work and no task can be picked up by a worker that is about to retire.
struct Slot {
    std::condition_variable wake;
    TaskPool::Task task;
    std::atomic<bool> handed{false};
};

// Calls often come in bursts (the page starts several at once, polls follow answers), so a worker
// that just finished looks for its next task briefly before it sleeps: a hand-over without a
// sleep and a wake-up costs a fraction of one.
constexpr auto kSpin = std::chrono::microseconds(50);

}  // namespace

struct TaskPool::Shared {
    std::mutex mutex;
    std::vector<Slot*> idle;
    std::chrono::milliseconds keep_idle;
    size_t started = 0;
};

namespace {

bool spin_for_task(const Slot& slot) {
    const auto until = std::chrono::steady_clock::now() + kSpin;
    do {
        for (int i = 0; i < 64; ++i) {
            if (slot.handed.load(std::memory_order_acquire)) return true;
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
    } while (std::chrono::steady_clock::now() < until);
    return false;
}

void work(const std::shared_ptr<TaskPool::Shared>& shared, TaskPool::Task first) {
    Slot slot;
    slot.task = std::move(first);
    for (;;) {
        slot.task();
        slot.task = nullptr;
        slot.handed.store(false, std::memory_order_relaxed);

        {
            std::lock_guard lock(shared->mutex);
            shared->idle.push_back(&slot);
        }
        // The spawner writes the task before it raises the flag (release), so seeing the flag
        // (acquire) is enough to run it.
        if (spin_for_task(slot)) continue;
        std::unique_lock lock(shared->mutex);
        const bool handed = slot.wake.wait_for(lock, shared->keep_idle, [&] { return slot.handed.load(); });
        if (!handed) {
            std::erase(shared->idle, &slot);
            return;
        }
    }
}

}  // namespace

TaskPool::TaskPool(std::chrono::milliseconds keep_idle) : shared_(std::make_shared<Shared>()) {
    shared_->keep_idle = keep_idle;
}

TaskPool::~TaskPool() = default;

void TaskPool::spawn(Task task) {
    {
        std::lock_guard lock(shared_->mutex);
        if (!shared_->idle.empty()) {
            Slot* slot = shared_->idle.back();
            shared_->idle.pop_back();
            slot->task = std::move(task);
            slot->handed.store(true, std::memory_order_release);
            slot->wake.notify_one();
            return;
        }
        ++shared_->started;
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
