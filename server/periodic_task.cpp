/*
 * Waits on a condition variable between runs, so stop() ends the wait at once; the first run comes
 * one interval after start().
 */
#include "periodic_task.hpp"

namespace orvix_service {

PeriodicTask::~PeriodicTask() { stop(); }

void PeriodicTask::start() {
    std::lock_guard lock(mutex_);
    if (thread_.joinable() || stopping_) return;
    thread_ = std::thread([this] {
        std::unique_lock lock(mutex_);
        while (!changed_.wait_for(lock, interval_, [this] { return stopping_; })) {
            // Unlocked, so that stop() can set its flag during a run.
            lock.unlock();
            task_();
            lock.lock();
        }
    });
}

void PeriodicTask::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

}  // namespace orvix_service
