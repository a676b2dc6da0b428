#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <utility>

namespace orvix_service {

// The few turns in which large bodies are read: a frame takes several times its size while it is
// read, decoded and stored, so only a few are in memory at once and the others wait, unread.
class BodySlots {
public:
    explicit BodySlots(int count) : free_(count) {}

    // True when a slot is the caller's at once. Otherwise the caller waits under `waiter` and
    // `granted` is called, on the thread that frees a slot, once one is the caller's.
    bool take(const void* waiter, std::function<void()> granted);
    // Stops waiting; false when it is too late and the slot has been granted.
    bool leave(const void* waiter);
    // Hands a slot back: to the longest waiting caller, if any.
    void release();

private:
    std::mutex mutex_;
    int free_;
    std::deque<std::pair<const void*, std::function<void()>>> waiters_;
};

}  // namespace orvix_service
