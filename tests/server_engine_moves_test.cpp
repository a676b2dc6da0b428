// The service's local video engine: the camera moves that prompts name.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "ffmpeg_engine.hpp"
#include "support/video_checks.hpp"
#include "transition_graph.hpp"

namespace fs = std::filesystem;
using namespace orvix_service;
using namespace orvix_test;

namespace {

// Checks how a prompt's words choose a camera move, then renders the moves and compares their
// pictures. The first test is a table for camera_move_for: case is ignored, several phrasings lead
// to one move, and a prompt without a known phrase gets gentle_drift. The second test renders one
// transition per prompt through the engine, requires the ends to match the two source frames, and
// keeps a frame from between them. Those kept frames are then compared pair by pair, so two
// prompts that rendered alike would fail.
TEST(CameraMoveFor, PresetsAndFreeTextByTheirWords) {
    const std::pair<const char*, CameraMove> cases[] = {
        {"Slow dolly forward", CameraMove::dolly_forward},
        {"Cinematic zoom out", CameraMove::zoom_out},
        {"Pan left to right", CameraMove::pan_left_to_right},
        {"Crane up reveal", CameraMove::crane_up},
        {"Tilt down to subject", CameraMove::tilt_down},
        {"Rack focus pull", CameraMove::rack_focus},
        {"SLOW DOLLY FORWARD", CameraMove::dolly_forward},
        {"push in on the hero's face", CameraMove::dolly_forward},
        {"camera moves forward, zoom in", CameraMove::dolly_forward},
        {"slowly zooming out over the city", CameraMove::zoom_out},
        {"the camera pulls back", CameraMove::zoom_out},
        {"a slow pan across the valley", CameraMove::pan_left_to_right},
        {"rising over the hills", CameraMove::crane_up},
        {"tilting down", CameraMove::tilt_down},
        {"focus shifts to the background", CameraMove::rack_focus},
        {"morph the cat into a dog", CameraMove::gentle_drift},
        {"", CameraMove::gentle_drift},
        {"expand the panorama", CameraMove::gentle_drift},  // words, not fragments
        {"zoomed out", CameraMove::gentle_drift},
    };
    for (const auto& [prompt, move] : cases) {
        SCOPED_TRACE(prompt);
        EXPECT_EQ(camera_move_for(prompt), move);
    }
}


TEST_F(EngineFixture, EveryMoveRestsOnTheFramesAtBothEndsAndMovesDifferentlyBetween) {
    // The six presets and one prompt that names none of them, so the fallback must differ from the
    // presets too.
    const char* prompts[] = {"Slow dolly forward", "Cinematic zoom out",   "Pan left to right", "Crane up reveal",
                             "Tilt down to subject", "Rack focus pull", "a dreamy morph"};
    const int frames = 24;  // fast: 1 s at 24 frames per second
    const std::string first = framed(first_, 1280, 720);
    const std::string last = framed(last_, 1280, 720);
    std::vector<std::pair<std::string, std::string>> middles;  // prompt, frame a third in
    for (const char* prompt : prompts) {
        SCOPED_TRACE(prompt);
        const fs::path out = dir_ / "move.mp4";
        auto done = engine_->render_transition(job(Tier::fast, AspectRatio::landscape_16_9, 1, prompt), out);
        ASSERT_TRUE(done.has_value()) << done.error();
        // Frames 0, 8 and 23 of the 24. They are read before the next round, which renders to the
        // same path.
        const auto seen = frames_of(out, {0, frames / 3, frames - 1});
        EXPECT_LT(mean_difference(seen[0], first), close_enough);
        EXPECT_LT(mean_difference(seen[2], last), close_enough);
        // The blend alone makes the same middle picture for every move; the camera must change it.
        middles.emplace_back(prompt, seen[1]);
    }
    for (size_t i = 0; i < middles.size(); ++i) {
        // Starting at i + 1 compares each pair once and no frame with itself: 21 comparisons for
        // seven prompts.
        for (size_t j = i + 1; j < middles.size(); ++j) {
            SCOPED_TRACE(middles[i].first + " / " + middles[j].first);
            EXPECT_GT(mean_difference(middles[i].second, middles[j].second), 1.0);
        }
    }
}

}  // namespace
