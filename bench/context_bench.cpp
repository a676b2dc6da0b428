// Start-up cost of the application context: building the configuration, the 17 catalogues and
// the 109 grants (each with its compiled window pattern), and one permission check of a call.
#include <benchmark/benchmark.h>

#include "shell/context.hpp"

namespace {

void BM_BuildContext(benchmark::State& state) {
    for (auto _ : state) {
        auto context = orvix_lib::run::inner(orvix_lib::shell::FrontEndAssets::embedded());
        benchmark::DoNotOptimize(context);
    }
}
BENCHMARK(BM_BuildContext)->Unit(benchmark::kMicrosecond);

void BM_AuthorizeCall(benchmark::State& state) {
    const auto context = orvix_lib::run::inner(orvix_lib::shell::FrontEndAssets::embedded());
    const auto origin = orvix_lib::shell::CallOrigin::of_page("orvix-app://localhost/index.html");
    for (auto _ : state) {
        auto allowed = context->authority.authorize("fs.read_file", "main", "main", origin);
        benchmark::DoNotOptimize(allowed);
    }
}
BENCHMARK(BM_AuthorizeCall);

}  // namespace

BENCHMARK_MAIN();
