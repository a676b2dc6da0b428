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

    // Seams for tests, shared by every instance: `queued` runs as a caller starts to wait,
    // `handing_over` once a waiter has been taken off the queue and before it is told, so that a
    // test can hold the hand-over open while the waiter's deadline runs out.
    struct Seams {
        std::function<void()> queued;
        std::function<void()> handing_over;
    };
    static void set_seams(Seams seams);

private:
    std::mutex mutex_;
    int free_;
    std::deque<std::pair<const void*, std::function<void()>>> waiters_;
};

}  // namespace orvix_service
