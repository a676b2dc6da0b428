#pragma once

// Helpers shared by the media tests: a private data folder, stand-in programs, and clips made
// with ffmpeg's own test sources (no binary fixtures in the repository).
#include <filesystem>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "util/process.hpp"

namespace orvix_test {

// HOME and XDG_DATA_HOME inside a temporary folder, so the application data folder (and its bin
// folder, which ffmpeg and ffprobe are looked up in first) belongs to one test.
class DataHome {
public:
    DataHome()
        : home_(root_.str() + "/home"),
          data_(root_.str() + "/data"),
          home_env_("HOME", home_.c_str()),
          data_env_("XDG_DATA_HOME", data_.c_str()) {
        std::filesystem::create_directories(home_);
    }

    std::filesystem::path app_dir(const std::string& identifier) const { return std::filesystem::path(data_) / identifier; }
    const TempDir& root() const { return root_; }

private:
    TempDir root_;
    std::string home_;
    std::string data_;
    ScopedEnv home_env_;
    ScopedEnv data_env_;
};

// A shell script with the given body, made executable unless `mode` says otherwise.
inline void write_script(const std::filesystem::path& path, const std::string& body, mode_t mode = 0755) {
    std::filesystem::create_directories(path.parent_path());
    write_file(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), mode);
}

// Runs a program that must succeed; a fixture that cannot be made ends the test run loudly.
inline std::string run_ok(const std::string& program, const std::vector<std::string>& args) {
    auto run = orvix_lib::util::run_process(program, args);
    if (!run || !run->succeeded()) {
        throw std::runtime_error("fixture command failed: " + program + " " + (run ? run->err : run.error()));
    }
    return run->out;
}

inline void shell_ok(const std::string& script) { run_ok("/bin/sh", {"-c", script}); }

// A video from the test pattern source: `seconds` long at `rate` frames per second, a key frame
// every 25 frames so that seeking stays quick.
inline void make_clip(const std::filesystem::path& path, const std::string& seconds, int rate = 25) {
    run_ok("ffmpeg", {"-v", "error", "-f", "lavfi", "-i",
                      "testsrc=duration=" + seconds + ":size=320x240:rate=" + std::to_string(rate), "-pix_fmt",
                      "yuv420p", "-preset", "ultrafast", "-g", "25", "-y", path.string()});
}

// One still picture of the test pattern, in the format its extension names.
inline void make_image(const std::filesystem::path& path) {
    run_ok("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240", "-frames:v", "1", "-y",
                      path.string()});
}

// Changes the working folder for the life of the object.
class ScopedCwd {
public:
    explicit ScopedCwd(const std::filesystem::path& folder) : old_(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    ~ScopedCwd() {
        std::error_code ignored;
        std::filesystem::current_path(old_, ignored);
    }
    ScopedCwd(const ScopedCwd&) = delete;
    ScopedCwd& operator=(const ScopedCwd&) = delete;

private:
    std::filesystem::path old_;
};

}  // namespace orvix_test
