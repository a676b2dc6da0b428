// The job queue: charges of requests at the same time, and jobs that a stop of the service cuts
// off, run again at its next start or given up with a refund once they have been cut off too often.
// Renders here never end unless the real ffmpeg is asked for, so a job stays where a test wants it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "support/job_fixtures.hpp"
#include "support/media_fixtures.hpp"
#include "support/processes.hpp"
#include "support/video_probe.hpp"
#include "support/service_process.hpp"
#include "support/temp_dir.hpp"

using nlohmann::json;
using namespace orvix_test;

namespace {

class ServiceJobQueue : public ::testing::Test {
protected:
    void SetUp() override {
        make_picture(work / "first.png", "testsrc=size=320x180");
        make_picture(work / "last.png", "smptebars=size=320x180");
        // Stands in for ffmpeg: a render that lasts until the service that started it has gone.
        write_script(work / "stuck" / "ffmpeg", "while kill -0 \"$PPID\" 2>/dev/null; do sleep 0.05; done\nexit 1");
        // One worker, so that a second job waits in the queue behind the first.
        start(true, {"--workers", "1"});
        token = service->sign_in("restart@example.com");
        first = upload_frame(*service, token, read_file(work / "first.png"));
        last = upload_frame(*service, token, read_file(work / "last.png"));
    }

    // Starts the service (again) with renders that never end, or with the real ffmpeg.
    void start(bool stuck, std::vector<std::string> args = {}) {
        const std::string path = (work / "stuck").string() + ":" + std::getenv("PATH");
        ScopedEnv env("PATH", stuck ? path.c_str() : std::getenv("PATH"));
        if (!service) service = std::make_unique<ServiceProcess>(std::move(args));
        else service->start();
    }

    std::string generate() {
        auto res = post_json(*service, "/generate", generation_body(first, last).dump(), bearer(token));
        if (!res || res->status != 200) throw std::runtime_error("generate refused");
        return json::parse(res->body).at("generation_id");
    }

    std::function<json()> poller(const std::string& id) {
        return [this, id] {
            auto res = post_json(*service, "/generate/poll", json{{"generation_id", id}}.dump(), bearer(token));
            return res ? json::parse(res->body) : json();
        };
    }

    TempDir work;
    std::unique_ptr<ServiceProcess> service;
    std::string token;
    std::string first;
    std::string last;
};

}  // namespace

TEST_F(ServiceJobQueue, RequestsAtTheSameTimeNeverSpendMoreThanTheBalance) {
    // Five credits pay for two fast jobs of two credits; of six at once, four must be refused.
    const json body = generation_body(first, last);
    std::atomic<int> accepted{0}, refused{0}, other{0};
    std::vector<std::thread> senders;
    for (int i = 0; i < 6; ++i)
        senders.emplace_back([&] {
            auto res = post_json(*service, "/generate", body.dump(), bearer(token));
            if (res && res->status == 200) ++accepted;
            else if (res && res->status == 402) ++refused;
            else ++other;
        });
    for (auto& sender : senders) sender.join();
    EXPECT_EQ(accepted, 2);
    EXPECT_EQ(refused, 4);
    EXPECT_EQ(other, 0);
    EXPECT_EQ(service_balance(*service, token), 1);
}

TEST_F(ServiceJobQueue, JobsCutOffByAStopRunAtTheNextStart) {
    const std::string running = generate();
    const std::string waiting = generate();
    ASSERT_EQ(poll_until(poller(running), "processing").at("status"), "processing");
    EXPECT_EQ(poller(waiting)().at("status"), "queued");

    EXPECT_EQ(service->stop(), 0) << "a render in flight does not keep the service from ending cleanly";
    // What an abandoned render leaves: its hidden partial file.
    const auto partial = service->data_dir() / "files" / "videos" / ".abandoned.mp4.part";
    write_file(partial, "half a video");
    start(false);
    EXPECT_FALSE(std::filesystem::exists(partial)) << "cleared away at start";
    for (const auto& id : {running, waiting}) {
        SCOPED_TRACE(id == running ? "the job that was rendering" : "the job that was queued");
        const json done = poll_to_end(poller(id));
        EXPECT_EQ(done.at("status"), "completed") << done.dump();
    }
    EXPECT_EQ(service_balance(*service, token), 5 - 2 - 2) << "charged once each, nothing refunded";
}

TEST_F(ServiceJobQueue, AJobCutOffThreeTimesIsGivenUpWithARefund) {
    const std::string id = generate();
    for (int stop = 1; stop <= 3; ++stop) {
        SCOPED_TRACE("stop " + std::to_string(stop));
        ASSERT_EQ(poll_until(poller(id), "processing").at("status"), "processing");
        EXPECT_EQ(service_balance(*service, token), 5 - 2);
        ASSERT_EQ(service->stop(), 0);
        start(true);
    }
    const json done = poller(id)();
    EXPECT_EQ(done.at("status"), "failed") << done.dump();
    EXPECT_NE(done.value("error", json()).dump().find("interrupted"), std::string::npos) << done.dump();
    EXPECT_TRUE(done.at("video_url").is_null());
    EXPECT_EQ(service_balance(*service, token), 5);
}

TEST(ServiceRenders, ARendersFfmpegEndsWithTheServiceStoppedOrKilled) {
    for (const int signal : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGKILL");
        TempDir work;
        make_picture(work / "first.png", "testsrc=size=320x180");
        const auto pid_file = work / "ffmpeg.pid";
        // Stands in for an ffmpeg that takes its time and pays no heed to its parent.
        write_script(work / "lasting" / "ffmpeg", "echo $$ > '" + pid_file.string() + "'\nexec sleep 120");
        const std::string path = (work / "lasting").string() + ":" + std::getenv("PATH");
        ScopedEnv env("PATH", path.c_str());
        ServiceProcess service({"--workers", "1"});
        const std::string token = service.sign_in("renders@example.com");
        const std::string frame = upload_frame(service, token, read_file(work / "first.png"));
        auto queued = post_json(service, "/generate", generation_body(frame, frame).dump(), bearer(token));
        ASSERT_TRUE(queued && queued->status == 200);

        pid_t ffmpeg = 0;
        for (int i = 0; i < 200 && ffmpeg <= 0; ++i) {
            if (std::filesystem::exists(pid_file)) ffmpeg = std::atoi(read_file(pid_file).c_str());
            if (ffmpeg <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_GT(ffmpeg, 0) << "the render did not start";
        ASSERT_FALSE(process_ended(ffmpeg));
        service.stop(signal);
        for (int i = 0; i < 100 && !process_ended(ffmpeg); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_TRUE(process_ended(ffmpeg)) << "the render's ffmpeg outlived the service";
        ::kill(ffmpeg, SIGKILL);  // whatever the outcome, nothing is left running
    }
}
