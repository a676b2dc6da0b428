#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace orvix_service {

// A fixed set of threads that run tasks in the order given. The request handlers run here, so
// that a slow one (a mail server, a large frame) never holds up the connections' event loop.
class TaskPool {
public:
    explicit TaskPool(int threads);
    // stop()
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    // False once stop() has begun: the task will not run.
    bool submit(std::function<void()> task);
    // Runs every task given so far, then ends the threads.
    void stop();

private:
    void run();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace orvix_service
