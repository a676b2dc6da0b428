#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace orvix_test {

// Holds the threads that wait on it until the test opens it, so that what a test does "meanwhile"
// happens meanwhile however slowly a loaded machine runs either side. Nobody waits past `longest`:
// a test that failed before opening it leaves no thread waiting for ever.
class Gate {
public:
    explicit Gate(std::chrono::seconds longest = std::chrono::seconds(20)) : longest_(longest) {}

    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    // Whether it was opened (false: the longest wait ran out first).
    bool wait() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, longest_, [this] { return open_; });
    }

private:
    std::chrono::seconds longest_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

}  // namespace orvix_test
