#pragma once

// The video engine's test fixture: two very different pictures and the engine under test.
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "ffmpeg_engine.hpp"
#include "support/temp_dir.hpp"
#include "support/video_probe.hpp"

namespace orvix_test {

// Two very different pictures of other shapes than any output: a landscape test pattern and a
// portrait one. The first one's name holds a '%' and a space, which must not make ffmpeg look for
// a numbered sequence.
class EngineFixture : public ::testing::Test {
protected:
    EngineFixture() {
        make_picture(first_, "testsrc2=size=640x360");
        make_picture(last_, "smptehdbars=size=300x500");
    }

    orvix_service::TransitionJob job(orvix_service::Tier tier, orvix_service::AspectRatio aspect_ratio, int seconds,
                                     std::string prompt = "Slow dolly forward") const {
        return {first_, last_, std::move(prompt), seconds, aspect_ratio, tier};
    }

    TempDir dir_;
    fs::path first_ = dir_ / "first %d frame.png";
    fs::path last_ = dir_ / "last.jpg";
    std::unique_ptr<orvix_service::VideoEngine> engine_ = orvix_service::make_ffmpeg_engine();
};

}  // namespace orvix_test
