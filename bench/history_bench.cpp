// Saving and loading a long history (10,000 entries, about 6 MB on disk) against the JSON
// library's own dump and parse of the same value in memory, which is the floor for the work:
// a save also writes, flushes and renames a file, a load also reads it and checks its UTF-8.
// BM_SaveLoadVersusDumpParse alternates the two in each iteration so that both see the same
// machine load, and reports the ratio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "store/history.hpp"
#include "support/temp_dir.hpp"

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Entries as the page builds them: one model and its result, an upscale on every tenth, paths and
// prompts of realistic length.
json realistic_history(int entries) {
    std::mt19937 random(7);
    json list = json::array();
    for (int i = 0; i < entries; ++i) {
        const std::string id = fmt::format("{:08x}-{:04x}-4{:03x}-a{:03x}-{:012x}", random(), random() & 0xffff,
                                           random() & 0xfff, random() & 0xfff, random());
        const std::string out = fmt::format("/home/user/Videos/p{}/transition_20260117T{:04}", i % 40, i % 2400);
        json results = json::array();
        for (const char* model : {"kling-v2-master"}) {
            results.push_back({{"model", model},
                               {"videoPath", out + "/" + model + ".mp4"},
                               {"videoUrl", fmt::format("https://cdn.example.com/v/{}.mp4", id)},
                               {"elapsedSeconds", 40 + random() % 200},
                               {"sizeMb", static_cast<double>(random() % 4000) / 100.0}});
        }
        json upscaled = json::array();
        if (i % 10 == 0) {
            upscaled.push_back({{"model", "kling-v2-master"},
                                {"videoPath", out + "/kling-v2-master_upscaled_4k.mp4"},
                                {"upscaler", "topaz"},
                                {"target", "4k"},
                                {"elapsedSeconds", 30 + random() % 90}});
        }
        list.push_back({{"id", id},
                        {"timestamp", fmt::format("2026-01-{:02}T{:02}:{:02}:11.482Z", 1 + i % 28, i % 24, i % 60)},
                        {"clipA", fmt::format("/home/user/Videos/p{}/shot_{:03}_a.mov", i % 40, i % 500)},
                        {"clipB", fmt::format("/home/user/Videos/p{}/shot_{:03}_b.png", i % 40, i % 500)},
                        {"models", json::array({"kling-v2-master"})},
                        {"prompt", "Smooth cinematic push-in \u2014 take " + std::to_string(i)},
                        {"duration", i % 2 ? "5" : "10"},
                        {"outputDir", out},
                        {"results", std::move(results)},
                        {"upscaled", std::move(upscaled)}});
    }
    return list;
}

struct Fixture {
    orvix_test::TempDir data;
    orvix_test::ScopedEnv env{"XDG_DATA_HOME", data.str().c_str()};
    json history = realistic_history(10000);
    const orvix_lib::Settings& settings = orvix_lib::Settings::builtin();

    double save_load() const {
        const auto start = Clock::now();
        if (!orvix_lib::save_history(settings, history)) throw std::runtime_error("save failed");
        auto loaded = orvix_lib::store::load_history(settings);
        if (!loaded) throw std::runtime_error(loaded.error());
        benchmark::DoNotOptimize(loaded);
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }

    double dump_parse(int indent) const {
        const auto start = Clock::now();
        auto parsed = json::parse(history.dump(indent));
        benchmark::DoNotOptimize(parsed);
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
};

void BM_SaveLoadVersusDumpParse(benchmark::State& state) {
    Fixture fixture;
    state.counters["file_MB"] = static_cast<double>(fixture.history.dump(2).size()) / 1e6;
    double ours = 0, pretty = 0, compact = 0;
    for (auto _ : state) {
        pretty += fixture.dump_parse(2);
        compact += fixture.dump_parse(-1);
        ours += fixture.save_load();
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["save_load_ms"] = ours / n;
    state.counters["dump2_parse_ms"] = pretty / n;
    state.counters["dump_parse_ms"] = compact / n;
    state.counters["ratio_to_dump2"] = ours / pretty;
    state.counters["ratio_to_dump"] = ours / compact;
}
BENCHMARK(BM_SaveLoadVersusDumpParse)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
