/*
 * Runs queued tasks on a fixed number of threads that share one queue under one mutex; stopping
 * refuses new tasks, but the queue is drained before the threads are joined.
 */
#include "task_pool.hpp"

namespace orvix_service {

TaskPool::TaskPool(int threads) {
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
}

TaskPool::~TaskPool() { stop(); }

bool TaskPool::submit(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return false;
        tasks_.push_back(std::move(task));
    }
    changed_.notify_one();
    return true;
}

void TaskPool::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    // The joinable() test lets the destructor call stop() again after an explicit stop().
    for (auto& thread : threads_)
        if (thread.joinable()) thread.join();
}

void TaskPool::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
        if (tasks_.empty()) return;  // stopping, and nothing left to run
        auto task = std::move(tasks_.front());
        tasks_.pop_front();
        // Running unlocked lets other threads take tasks meanwhile.
        lock.unlock();
        task();
        lock.lock();
    }
}

}  // namespace orvix_service
