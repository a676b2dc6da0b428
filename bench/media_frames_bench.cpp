// extract_frames on two 1080p H.264 clips of 10 s, against the same ffprobe and ffmpeg runs started
// from a shell script. The clips are made at start-up; rounds alternate the two so that a change
// in machine load hits both alike. Reports the median of each and their ratio (command / script).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "support/harness.hpp"
#include "support/media_fixtures.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void make_hd_clip(const std::filesystem::path& path, const std::string& source) {
    orvix_test::run_ok("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", source + "=size=1920x1080:rate=30", "-t", "10",
                                  "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-y",
                                  path.string()});
}

constexpr const char* kScript = R"(#!/bin/sh
set -e
duration=$(ffprobe -v error -show_entries format=duration -of default=noprint_wrappers=1:nokey=1 "$1")
seek=$(awk "BEGIN { s = $duration - 0.05; if (s < 0) s = 0; printf \"%.3f\", s }")
ffmpeg -y -ss "$seek" -i "$1" -frames:v 1 -q:v 2 "$3/frame_a_last.jpg" 2>/dev/null
ffmpeg -y -i "$2" -frames:v 1 -q:v 2 "$3/frame_b_first.jpg" 2>/dev/null
)";

void BM_ExtractFramesVsShellScript(benchmark::State& state) {
    orvix_test::DataHome home;  // an empty bin folder: the system's ffmpeg and ffprobe are used
    const auto& dir = home.root();
    make_hd_clip(dir / "a.mp4", "testsrc2");
    make_hd_clip(dir / "b.mp4", "smptehdbars");
    orvix_test::write_script(dir / "extract.sh", "", 0755);
    orvix_test::write_file(dir / "extract.sh", kScript);

    orvix_test::Harness harness;
    const nlohmann::json args{{"clipA", (dir / "a.mp4").string()},
                              {"clipB", (dir / "b.mp4").string()},
                              {"outputDir", (dir / "command").string()}};
    std::vector<double> command, script;
    for (auto _ : state) {
        auto start = Clock::now();
        auto answer = harness.call("extract_frames", args);
        command.push_back(seconds_since(start));
        if (!answer.resolved) state.SkipWithError(answer.error().c_str());

        std::filesystem::create_directories(dir / "script");
        start = Clock::now();
        auto run = orvix_lib::util::run_process("/bin/sh", {(dir / "extract.sh").string(), (dir / "a.mp4").string(),
                                                            (dir / "b.mp4").string(), (dir / "script").string()});
        script.push_back(seconds_since(start));
        if (!run || !run->succeeded()) state.SkipWithError("the shell script failed");
    }
    state.counters["command_s"] = median(command);
    state.counters["script_s"] = median(script);
    state.counters["ratio"] = median(command) / median(script);
}
BENCHMARK(BM_ExtractFramesVsShellScript)->Iterations(15)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
