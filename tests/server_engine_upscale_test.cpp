// The service's local video engine: upscales to the two target classes, checked with ffprobe.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "ffmpeg_engine.hpp"
#include "support/video_checks.hpp"

namespace fs = std::filesystem;
using namespace orvix_service;
using namespace orvix_test;

namespace {

// Makes small test videos with ffmpeg, runs them through the engine's upscale and inspects the
// results. The fixture gives each test its own folder and engine, so sources and outputs of one
// test are not seen by the other. The first test covers sizes, frame count, sound and the
// difference between upscalers; the second covers names that the engine must refuse, by exact
// message and by an unchanged folder.
class Upscale : public ::testing::Test {
protected:
    TempDir dir_;
    std::unique_ptr<VideoEngine> engine_ = make_ffmpeg_engine();
};

TEST_F(Upscale, UpscalesToTheTargetsClassKeepingTheShape) {
    struct Source {
        const char* name;
        const char* size;
        bool audio;
    };
    const Source sources[] = {{"wide.mp4", "160x90", true}, {"tall.mp4", "90x160", false}, {"square.mp4", "96x96", false},
                              {"odd.mp4", "100x60", false}};
    for (const auto& s : sources) {
        // 0.3 s at 10 frames per second makes the 3 frames that the result must still have.
        std::vector<std::string> args{"-v", "error", "-f", "lavfi", "-i", std::string("testsrc2=rate=10:duration=0.3:size=") + s.size};
        // The sound is a second input, so it has to come before the output's options and path,
        // which are added next.
        if (s.audio) args.insert(args.end(), {"-f", "lavfi", "-i", "sine=duration=0.3", "-c:a", "aac"});
        args.insert(args.end(), {"-pix_fmt", "yuv420p", "-y", (dir_ / s.name).string()});
        run_ok("ffmpeg", args);
    }
    struct Case {
        const char* source;
        const char* upscaler;
        const char* target;
        int width;
        int height;
        int audio_streams;
    };
    // The target sets the shorter side, 1440 for 2k and 2160 for 4k, and the longer side follows
    // the shape. For 100x60 the factor is 1440 / 60 = 24, which gives 2400x1440; for 90x160 it is
    // 16, which gives 1440x2560.
    const Case cases[] = {
        {"wide.mp4", "topaz", "2k", 2560, 1440, 1},       {"wide.mp4", "crystal", "2k", 2560, 1440, 1},
        {"wide.mp4", "bytedance", "2k", 2560, 1440, 1},   {"wide.mp4", "realesrgan", "2k", 2560, 1440, 1},
        {"wide.mp4", "topaz", "4k", 3840, 2160, 1},       {"wide.mp4", "crystal", "4k", 3840, 2160, 1},
        {"wide.mp4", "bytedance", "4k", 3840, 2160, 1},   {"wide.mp4", "realesrgan", "4k", 3840, 2160, 1},
        {"tall.mp4", "crystal", "2k", 1440, 2560, 0},
        {"square.mp4", "bytedance", "2k", 1440, 1440, 0}, {"odd.mp4", "realesrgan", "2k", 2400, 1440, 0},
    };
    // Holds the first frame of each result as raw pixels. Equal pictures collapse into one entry,
    // so a size of 4 means that no two upscalers gave the same picture.
    std::set<std::string> pictures_2k;  // the wide source's 2k results, one per upscaler
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " " + c.upscaler + " " + c.target);
        const fs::path out = dir_ / "upscaled.mp4";
        auto done = engine_->upscale({dir_ / c.source, c.upscaler, c.target}, out);
        ASSERT_TRUE(done.has_value()) << done.error();
        const Probe p = probe(out);
        EXPECT_EQ(p.width, c.width);
        EXPECT_EQ(p.height, c.height);
        EXPECT_EQ(p.frames, 3);
        EXPECT_EQ(p.audio_streams, c.audio_streams);
        if (std::string(c.source) == "wide.mp4" && std::string(c.target) == "2k")
            pictures_2k.insert(run_ok("ffmpeg", {"-v", "error", "-i", out.string(), "-frames:v", "1", "-f", "rawvideo", "-"}));
    }
    EXPECT_EQ(pictures_2k.size(), 4u) << "each upscaler scales its own way";
}

TEST_F(Upscale, RefusesUnknownUpscalersAndTargetsWithoutWritingAnything) {
    run_ok("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "testsrc2=duration=0.2:size=64x36", "-y", (dir_ / "in.mp4").string()});
    // Taken after the input is written, so the comparison at the end would show an output or a
    // partial file from any of the refused calls.
    const auto before = listing(dir_.path());
    struct Case {
        const char* upscaler;
        const char* target;
        const char* error;
    };
    // "Topaz" shows that names are matched with their case, and the empty target that a missing
    // value gets no default.
    const Case cases[] = {
        {"waifu", "2k", "Unknown upscaler (expected topaz, crystal, bytedance or realesrgan)"},
        {"Topaz", "2k", "Unknown upscaler (expected topaz, crystal, bytedance or realesrgan)"},
        {"topaz", "8k", "Unknown upscale target (expected 2k or 4k)"},
        {"topaz", "", "Unknown upscale target (expected 2k or 4k)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.upscaler) + " " + c.target);
        auto done = engine_->upscale({dir_ / "in.mp4", c.upscaler, c.target}, dir_ / "out.mp4");
        ASSERT_FALSE(done.has_value());
        EXPECT_EQ(done.error(), c.error);
    }
    EXPECT_EQ(listing(dir_.path()), before);
}

}  // namespace
