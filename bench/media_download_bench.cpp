// download_video of a 200 MB body from a loopback server, against `curl -o` of the same URL. Rounds
// alternate the two; reports the median throughput of each and their ratio (command / curl).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "support/harness.hpp"
#include "support/loopback_server.hpp"
#include "support/media_fixtures.hpp"

namespace {

using Clock = std::chrono::steady_clock;
// 200 times 2^20, or 209,715,200 bytes. The benchmark compares the command's answer with the text
// "200.0 MB", so a new size here needs a new text there.
constexpr size_t kBody = 200u << 20;
constexpr size_t kChunk = 1u << 20;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    // Sorts its own copy, so the caller's samples keep their order. The list must not be empty; 15
    // samples give the one at index 7.
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void BM_DownloadVideoVsCurl(benchmark::State& state) {
    orvix_test::TempDir dir;
    orvix_test::LoopbackServer site;
    const std::string chunk(kChunk, 'v');
    site.server().Get("/video.mp4", [&](const httplib::Request&, httplib::Response& res) {
        // Called again with a growing offset until kBody bytes are out, one chunk at a time, so
        // the server never holds the whole body in memory.
        res.set_content_provider(kBody, "video/mp4", [&](size_t offset, size_t, httplib::DataSink& sink) {
            sink.write(chunk.data(), std::min(kChunk, kBody - offset));
            return true;
        });
    });
    const std::string url = site.url("/video.mp4");
    const std::string target = (dir / "video.mp4").string();
    const std::string curl_target = (dir / "curl.mp4").string();

    orvix_test::Harness harness;
    std::vector<double> command, curl;
    for (auto _ : state) {
        auto start = Clock::now();
        auto answer = harness.call("download_video", nlohmann::json{{"url", url}, {"outputPath", target}});
        command.push_back(seconds_since(start));
        if (answer.text != "\"200.0 MB\"") state.SkipWithError(answer.text.c_str());
        // Deleted outside both timed spans, so each round creates its file anew and the removal
        // counts for neither side.
        std::filesystem::remove(target);

        start = Clock::now();
        // The time for curl includes starting its process.
        auto run = orvix_lib::util::run_process("curl", {"-s", "-o", curl_target, url});
        curl.push_back(seconds_since(start));
        if (!run || !run->succeeded()) state.SkipWithError("curl failed");
        std::filesystem::remove(curl_target);
    }
    const double megabytes = static_cast<double>(kBody) / (1 << 20);
    state.counters["command_MBps"] = megabytes / median(command);
    state.counters["curl_MBps"] = megabytes / median(curl);
    // Throughput is size over time, so the size cancels and the times swap places: 0.5 s for the
    // command against 0.4 s for curl gives 0.8.
    state.counters["ratio"] = median(curl) / median(command);
}
BENCHMARK(BM_DownloadVideoVsCurl)->Iterations(15)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
