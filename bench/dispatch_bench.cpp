// Native-side cost of one command call: the name lookup, starting the task, reading the
// arguments, running a no-op-size body and answering. Reports median and p99 over 100,000 calls.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <vector>

#include "support/harness.hpp"

namespace {

void BM_CommandCall(benchmark::State& state) {
    orvix_test::Harness harness;
    std::vector<double> samples;
    samples.reserve(100000);
    for (auto _ : state) {
        std::promise<std::chrono::steady_clock::time_point> answered;
        auto future = answered.get_future();
        const auto start = std::chrono::steady_clock::now();
        // A call that its reader answers: no I/O, so only the dispatch path is measured, up to the
        // moment the answer is handed back to the shell.
        harness.dispatcher.dispatch_command(
            "server_get_me", R"({"x":1})",
            [&](bool, std::string) { answered.set_value(std::chrono::steady_clock::now()); });
        const auto end = future.get();
        samples.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    std::sort(samples.begin(), samples.end());
    if (!samples.empty()) {
        state.counters["median_us"] = samples[samples.size() / 2];
        state.counters["p99_us"] = samples[samples.size() * 99 / 100];
    }
}
BENCHMARK(BM_CommandCall)->Iterations(100000)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
