#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "jobs.hpp"
#include "video_engine.hpp"

namespace orvix_service {

// A fixed number of threads that take queued jobs oldest first and render them with the engine
// straight to the job's final path; a job is completed only once its video is in place.
class JobWorkers {
public:
    JobWorkers(Jobs& jobs, VideoEngine& engine, std::filesystem::path files_root, int count);
    // Stops and waits for every thread, renders in flight included.
    ~JobWorkers();
    JobWorkers(const JobWorkers&) = delete;
    JobWorkers& operator=(const JobWorkers&) = delete;

    void start();
    // A job was queued.
    void wake();
    // Takes no further job and lets idle threads end. Answers false while a render is still
    // running: the caller may leave without it, and the job runs again at the next start.
    bool stop();
    // After stop(): the renders still running are being given up; whatever they answer is not
    // recorded, so that their jobs run again at the next start.
    void abandon();

private:
    void run();
    void perform(const ClaimedJob& job);
    Result<void> render(const ClaimedJob& job, const std::filesystem::path& output);

    Jobs& jobs_;
    VideoEngine& engine_;
    std::filesystem::path files_root_;
    int count_;

    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    bool abandoned_ = false;
    std::uint64_t wakes_ = 0;
    int running_ = 0;    // threads still in their loop
    int rendering_ = 0;  // of those, threads inside the engine
    std::vector<std::thread> threads_;
};

}  // namespace orvix_service
