#pragma once

// Facts about videos and pictures for tests, read with ffmpeg and ffprobe: a video's size, rate,
// frame count and duration, and small gray thumbnails to compare pictures by.
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/media_fixtures.hpp"

namespace orvix_test {

namespace fs = std::filesystem;

// A still picture from one of ffmpeg's generated sources, e.g. "testsrc2=size=640x360".
inline void make_picture(const fs::path& path, const std::string& source) {
    run_ok("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", source, "-frames:v", "1", "-update", "1", "-y", path.string()});
}

struct Probe {
    int width = 0;
    int height = 0;
    std::string frame_rate;
    int frames = 0;
    double duration = 0;
    int audio_streams = 0;
};

// The first video stream's facts and the number of audio streams, in one ffprobe run.
inline Probe probe(const fs::path& video) {
    const std::string fields =
        run_ok("ffprobe", {"-v", "error", "-count_frames", "-show_entries",
                           "stream=codec_type,width,height,r_frame_rate,nb_read_frames:format=duration", "-of",
                           "default=nw=1", video.string()});
    Probe p;
    bool in_video = false;
    bool seen_video = false;
    std::istringstream lines(fields);
    for (std::string line; std::getline(lines, line);) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq);
        const std::string value = line.substr(eq + 1);
        if (key == "codec_type") {
            in_video = value == "video" && !seen_video;
            seen_video = seen_video || in_video;
            p.audio_streams += value == "audio";
        } else if (key == "duration") {
            p.duration = std::stod(value);
        } else if (in_video) {
            if (key == "width") p.width = std::stoi(value);
            if (key == "height") p.height = std::stoi(value);
            if (key == "r_frame_rate") p.frame_rate = value;
            if (key == "nb_read_frames") p.frames = std::stoi(value);
        }
    }
    return p;
}

constexpr size_t thumbnail_bytes = 64 * 64;

// Small gray thumbnails, as raw bytes, of the pictures that `filter` keeps of `input`.
inline std::string thumbnails(const fs::path& input, const std::string& filter, std::vector<std::string> args = {}) {
    args.insert(args.end(), {"-v", "error", "-i", input.string(), "-vf", filter + ",scale=64:64:flags=area,format=gray",
                             "-fps_mode", "passthrough", "-f", "rawvideo", "-"});
    return run_ok("ffmpeg", args);
}

// Thumbnails of frames `numbers` (ascending) of a video, read in one pass.
inline std::vector<std::string> frames_of(const fs::path& video, const std::vector<int>& numbers) {
    std::string pick;
    for (int n : numbers) pick += (pick.empty() ? "eq(n\\," : "+eq(n\\,") + std::to_string(n) + ")";
    const std::string all = thumbnails(video, "select=" + pick);
    std::vector<std::string> frames;
    for (size_t at = 0; at + thumbnail_bytes <= all.size(); at += thumbnail_bytes)
        frames.push_back(all.substr(at, thumbnail_bytes));
    EXPECT_EQ(frames.size(), numbers.size());
    frames.resize(numbers.size());
    return frames;
}

// A picture as the engine frames it: covering width x height, centre-cropped.
inline std::string framed(const fs::path& picture, int width, int height) {
    return thumbnails(picture, "scale=" + std::to_string(width) + ":" + std::to_string(height) +
                                  ":force_original_aspect_ratio=increase,crop=" + std::to_string(width) + ":" +
                                  std::to_string(height),
                     {"-f", "image2", "-pattern_type", "none"});
}

inline double mean_difference(const std::string& a, const std::string& b) {
    EXPECT_EQ(a.size(), b.size());
    if (a.empty() || a.size() != b.size()) return 255;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i)
        sum += std::abs(static_cast<int>(static_cast<unsigned char>(a[i])) - static_cast<unsigned char>(b[i]));
    return sum / static_cast<double>(a.size());
}

// Everything in a folder, so that a test sees any file left behind.
inline std::set<std::string> listing(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// A rendered video's first and last frames lie within this mean gray difference (0-255) of the
// pictures they should show; unrelated pictures differ by far more.
constexpr double close_enough = 6.0;

}  // namespace orvix_test
