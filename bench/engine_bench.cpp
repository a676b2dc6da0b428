// The service's local engine rendering a 5 s transition at each tier (16:9, a prompt with a camera
// move), from two 1080p pictures. Reports the median render time and its ratio to the video's own
// 5 s: at or below 0.5 means twice as fast as real time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "ffmpeg_engine.hpp"
#include "support/media_fixtures.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using orvix_service::Tier;

constexpr int seconds = 5;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void make_picture(const std::filesystem::path& path, const std::string& source) {
    orvix_test::run_ok("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", source + "=size=1920x1080", "-frames:v", "1",
                                  "-update", "1", "-y", path.string()});
}

void BM_RenderTransition(benchmark::State& state) {
    const auto tier = static_cast<Tier>(state.range(0));
    orvix_test::TempDir dir;
    make_picture(dir / "first.png", "testsrc2");
    make_picture(dir / "last.png", "smptehdbars");
    const orvix_service::TransitionJob job{dir / "first.png", dir / "last.png", "Pan left to right", seconds,
                                           orvix_service::AspectRatio::landscape_16_9, tier};
    auto engine = orvix_service::make_ffmpeg_engine();

    std::vector<double> times;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto done = engine->render_transition(job, dir / "out.mp4");
        times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        if (!done) state.SkipWithError(done.error().c_str());
    }
    state.counters["render_s"] = median(times);
    state.counters["ratio"] = median(times) / seconds;
}
BENCHMARK(BM_RenderTransition)
    ->ArgName("tier")
    ->Arg(static_cast<int>(Tier::fast))
    ->Arg(static_cast<int>(Tier::balanced))
    ->Arg(static_cast<int>(Tier::cinematic))
    ->Arg(static_cast<int>(Tier::cinematic_pro))
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
