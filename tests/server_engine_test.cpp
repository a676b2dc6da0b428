// The service's local video engine: transitions rendered with Debian's ffmpeg, checked with
// ffprobe and by comparing pictures, and what a failure leaves behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ffmpeg_engine.hpp"
#include "support/video_checks.hpp"

namespace fs = std::filesystem;
using namespace orvix_service;
using namespace orvix_test;

namespace {


// Renders short transitions through the engine and checks both the finished file and the folder
// around it. The first test measures size, rate, length and end pictures for combinations of tier
// and shape. The others swap the ffmpeg program for a small script or a missing path, which makes
// failures and file permissions repeatable without a real encoder. Folder listings show that a
// successful render adds just its output and a failed one adds nothing.
TEST_F(EngineFixture, TransitionsHaveTheTiersSizeRateAndLengthAndOpenAndCloseOnTheFrames) {
    struct Case {
        Tier tier;
        AspectRatio aspect_ratio;
        int seconds;
        int width;
        int height;
        const char* frame_rate;
    };
    const Case cases[] = {
        // The two durations that clients ask for, then one second for the sizes and rates.
        {Tier::fast, AspectRatio::landscape_16_9, 5, 1280, 720, "24/1"},
        {Tier::balanced, AspectRatio::square_1_1, 10, 720, 720, "30/1"},
        {Tier::fast, AspectRatio::portrait_9_16, 1, 720, 1280, "24/1"},
        {Tier::fast, AspectRatio::square_1_1, 1, 720, 720, "24/1"},
        {Tier::balanced, AspectRatio::landscape_16_9, 1, 1280, 720, "30/1"},
        {Tier::cinematic, AspectRatio::portrait_9_16, 1, 1080, 1920, "30/1"},
        {Tier::cinematic_pro, AspectRatio::landscape_16_9, 1, 1920, 1080, "30/1"},
    };
    // The two source frames must differ by well over the tolerance; otherwise a video that showed
    // the wrong frame at an end could still pass the comparisons below.
    ASSERT_GT(mean_difference(framed(first_, 1280, 720), framed(last_, 1280, 720)), 5 * close_enough);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "tier " << static_cast<int>(c.tier) << ", " << c.width << "x" << c.height
                                        << ", " << c.seconds << " s");
        const fs::path out = dir_ / "transition.mp4";
        auto done = engine_->render_transition(job(c.tier, c.aspect_ratio, c.seconds), out);
        ASSERT_TRUE(done.has_value()) << done.error();
        const Probe p = probe(out);
        EXPECT_EQ(p.width, c.width);
        EXPECT_EQ(p.height, c.height);
        EXPECT_EQ(p.frame_rate, c.frame_rate);
        // Takes the number from the first character of the expected rate: "24/1" gives 24, and the
        // other rate in the table, "30/1", gives 30. A new rate in the table needs a change here.
        const int fps = c.frame_rate[0] == '2' ? 24 : 30;
        // For example 5 s at 24 frames per second must give exactly 120 frames, and 10 s at 30
        // must give 300.
        EXPECT_EQ(p.frames, c.seconds * fps);
        // The container's duration may be off by up to one frame's time, about 0.042 s at 24
        // frames per second.
        EXPECT_NEAR(p.duration, c.seconds, 1.0 / fps);
        EXPECT_EQ(p.audio_streams, 0);
        // Frames count from 0, so the last one of a 120-frame video is 119.
        const auto ends = frames_of(out, {0, c.seconds * fps - 1});
        EXPECT_LT(mean_difference(ends[0], framed(first_, c.width, c.height)), close_enough);
        EXPECT_LT(mean_difference(ends[1], framed(last_, c.width, c.height)), close_enough);
    }
    // All cases wrote to the same name, so one video beside the two sources is all that may
    // remain, with no temporary files.
    EXPECT_EQ(listing(dir_.path()), (std::set<std::string>{first_.filename(), last_.filename(), "transition.mp4"}));
}


// A failure leaves neither the output nor a partial file, and its message names no folder.
TEST_F(EngineFixture, FailuresLeaveNothingBehindAndNameNoFolder) {
    orvix_test::write_file(dir_ / "corrupt.png", "this is no picture at all");
    // A stand-in that writes part of its output before it fails, as a crashing encoder would.
    const fs::path fake = dir_ / "bin" / "ffmpeg";
    // The empty loop leaves the last argument, the output path, in `last`, and `${last#file:}`
    // strips a leading "file:" to get a plain path to write to. The error line carries a bracketed
    // encoder prefix and that path; the expected message below has neither, with "the output" in
    // the path's place.
    orvix_test::write_script(fake,
                             "for last; do :; done\n"
                             "printf 'half a video' > \"${last#file:}\"\n"
                             "echo \"[libx264 @ 0x5555] could not write ${last}\" >&2\n"
                             "exit 1");
    struct Case {
        const char* what;
        fs::path ffmpeg;
        fs::path first;
        const char* error_start;
    };
    const Case cases[] = {
        {"corrupt first frame", "ffmpeg", dir_ / "corrupt.png", "Rendering failed: "},
        {"missing last frame", "ffmpeg", first_, "Rendering failed: "},
        {"encoder dies half-way", fake, first_, "Rendering failed: could not write the output"},
        {"no ffmpeg", dir_ / "nowhere" / "ffmpeg", first_, "Rendering failed: ffmpeg could not be started ("},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Taken anew for each case, after the corrupt picture and the script were put in place, so
        // these are not mistaken for leftovers.
        const auto before = listing(dir_.path());
        TransitionJob failing = job(Tier::fast, AspectRatio::square_1_1, 1);
        failing.first_frame = c.first;
        // The table has a column for the first frame but none for the last, so this case is picked
        // out by its name.
        if (std::string(c.what) == "missing last frame") failing.last_frame = dir_ / "gone.png";
        auto done = make_ffmpeg_engine(c.ffmpeg)->render_transition(failing, dir_ / "out.mp4");
        ASSERT_FALSE(done.has_value());
        EXPECT_TRUE(done.error().starts_with(c.error_start)) << done.error();
        // Two cases expect just the prefix, so this makes sure that some reason follows it.
        EXPECT_GT(done.error().size(), std::string("Rendering failed: ").size());
        EXPECT_EQ(done.error().find(dir_.str()), std::string::npos) << done.error();
        EXPECT_EQ(done.error().find('\n'), std::string::npos) << done.error();
        EXPECT_EQ(listing(dir_.path()), before);
    }
}

// A user's video is for the service alone, whatever the umask that ffmpeg ran under.
TEST_F(EngineFixture, AFinishedVideoIsTheServicesUsersAlone) {
    const fs::path fake = dir_ / "bin" / "ffmpeg";
    orvix_test::write_script(fake, "for last; do :; done\nprintf 'a video' > \"${last#file:}\"");
    // The umask belongs to the whole process and is inherited by the ffmpeg started here. It is
    // put back before the assertion, which would leave the test early on a failure. Under 022 the
    // script's file would come out as 0644, so the 0600 expected below has to come from the
    // engine.
    const mode_t before = ::umask(022);
    auto done = make_ffmpeg_engine(fake)->render_transition(job(Tier::fast, AspectRatio::square_1_1, 1), dir_ / "out.mp4");
    ::umask(before);
    ASSERT_TRUE(done.has_value()) << done.error();
    EXPECT_EQ(fs::status(dir_ / "out.mp4").permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
