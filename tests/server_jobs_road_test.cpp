// A transition generated and upscaled by the local service, driven through the application's own
// commands and checked frame by frame.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/harness.hpp"
#include "support/job_fixtures.hpp"
#include "support/service_process.hpp"
#include "support/temp_dir.hpp"
#include "support/video_probe.hpp"

using nlohmann::json;
using namespace orvix_test;

namespace {

// Turns a picture file into a base64 data URI, sends it with the upload command and returns the
// string the command resolves with, the URL of the stored frame. It throws instead of using
// ASSERT, which works only in functions returning void; the exception then fails the running test.
std::string upload_through_app(Harness& app, const std::string& token, const std::filesystem::path& frame) {
    const auto answer = app.call("server_upload_frame",
                                 json{{"authToken", token}, {"frameBase64", png_data_uri(read_file(frame))}});
    if (!answer.resolved) throw std::runtime_error("upload failed: " + answer.text);
    return answer.json().get<std::string>();
}

}  // namespace

TEST(ServiceJobsRoad, GenerateDownloadAndUpscaleThroughTheCommands) {
    ServiceProcess service;
    Harness app(pointed_at(service));
    TempDir work;
    const std::string token = service.sign_in("road@example.com");
    make_picture(work / "first.png", "testsrc=size=320x180");
    make_picture(work / "last.png", "smptebars=size=320x180");

    // The compiler may run the two uploads in either order. Which picture opens the transition is
    // decided by its place in the argument list, not by which upload finished first.
    const json request = generation_body(upload_through_app(app, token, work / "first.png"),
                                         upload_through_app(app, token, work / "last.png"));
    const auto submitted = app.call("server_generate", json{{"authToken", token}, {"request", request}});
    ASSERT_TRUE(submitted.resolved) << submitted.text;
    EXPECT_EQ(submitted.json().at("status"), "queued");
    const std::string id = submitted.json().at("generation_id");
    // The charge is taken at submission, before polling begins: 5 credits less 2 leaves 3.
    EXPECT_EQ(service_balance(service, token), 5 - 2) << "fast for 5 s costs 2 credits when queued";

    // Polling uses the id from the submit reply. The final status is asserted afterwards, so a job
    // that ends in failure prints its whole reply.
    const json done = poll_to_end([&] {
        return app.call("server_poll", json{{"authToken", token}, {"generationId", id}}).json();
    });
    ASSERT_EQ(done.at("status"), "completed") << done.dump();
    EXPECT_TRUE(done.at("error").is_null());
    const std::string video_url = done.at("video_url");
    ASSERT_TRUE(video_url.starts_with(service.url() + "/files/videos/")) << video_url;

    const auto video = work / "transition.mp4";
    const auto downloaded = app.call("download_video", json{{"url", video_url}, {"outputPath", video.string()}});
    ASSERT_TRUE(downloaded.resolved) << downloaded.text;
    const auto facts = probe(video);
    EXPECT_EQ(facts.width, 1280);
    EXPECT_EQ(facts.height, 720);
    EXPECT_EQ(facts.frame_rate, "24/1");
    // 5 seconds at 24 frames a second must give exactly 120 frames; the duration below may be off
    // by one frame, about 0.042 s.
    EXPECT_EQ(facts.frames, 5 * 24) << "the asked duration to the frame";
    EXPECT_NEAR(facts.duration, 5.0, 1.0 / 24);

    // Frame numbers start at 0, so the last of 120 frames is 119. The 320x180 inputs are brought
    // to 1280x720 so that they can be compared with the video's frames.
    const auto ends = frames_of(video, {0, facts.frames - 1});
    const auto first = framed(work / "first.png", 1280, 720);
    const auto last = framed(work / "last.png", 1280, 720);
    // Without this check, two similar inputs would let both comparisons below pass even if the
    // video ran backwards.
    ASSERT_GT(mean_difference(first, last), 4 * close_enough) << "the two inputs must tell apart";
    EXPECT_LT(mean_difference(ends[0], first), close_enough) << "opens on the first frame";
    EXPECT_LT(mean_difference(ends[1], last), close_enough) << "closes on the last frame";

    const auto upscale = app.call("server_submit_upscale", json{{"authToken", token},
                                                               {"videoUrl", video_url},
                                                               {"upscaler", "topaz"},
                                                               {"target", "2k"}});
    ASSERT_TRUE(upscale.resolved) << upscale.text;
    EXPECT_EQ(upscale.json().at("status"), "queued");
    EXPECT_EQ(service_balance(service, token), 5 - 2 - 1);
    // An upscale job is followed through the two URLs of its submit reply, not through an id as a
    // generation is.
    const json upscaled = poll_to_end([&] {
        return app.call("server_poll_upscale", json{{"authToken", token},
                                                    {"statusUrl", upscale.json().at("status_url")},
                                                    {"responseUrl", upscale.json().at("response_url")}})
            .json();
    });
    ASSERT_EQ(upscaled.at("status"), "completed") << upscaled.dump();
    const std::string upscaled_url = upscaled.at("video_url");
    // The upscaled video needs its own URL, so that the original stays a separate file.
    EXPECT_NE(upscaled_url, video_url);
    const auto big = work / "transition_upscaled.mp4";
    ASSERT_TRUE(app.call("download_video", json{{"url", upscaled_url}, {"outputPath", big.string()}}).resolved);
    // The 2k target doubles each side of 1280x720, while the frame count must stay as it was.
    const auto big_facts = probe(big);
    EXPECT_EQ(big_facts.width, 2560);
    EXPECT_EQ(big_facts.height, 1440);
    EXPECT_EQ(big_facts.frames, facts.frames);
    // Read again after both jobs have ended: 5 - 2 - 1 is still 2, so finishing a job moves no
    // credits.
    EXPECT_EQ(service_balance(service, token), 2) << "nothing refunded or charged twice";
    EXPECT_EQ(service.stop(), 0) << "idle workers let the service end cleanly";
}
