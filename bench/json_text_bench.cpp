// The bounded reader of replies (util::read_json_bounded) against the library's plain parse of the
// same text, on replies of many small objects: `[{},{},...]` and `{"k0":{},"k1":{},...}`, from
// 64 KB to 4 MB. The bound should cost a pass over the bytes, so both lines grow with the size alike.
#include <benchmark/benchmark.h>

#include <iterator>
#include <stdexcept>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "util/json_text.hpp"

namespace {

using nlohmann::json;

// About `bytes` of an array of empty objects, or of an object whose members are empty objects.
std::string many_small_objects(bool in_object, size_t bytes) {
    std::string text(1, in_object ? '{' : '[');
    for (size_t i = 0; text.size() < bytes; ++i) {
        if (i > 0) text += ',';
        if (in_object) {
            fmt::format_to(std::back_inserter(text), "\"k{}\":{{}}", i);
        } else {
            text += "{}";
        }
    }
    text += in_object ? '}' : ']';
    return text;
}

template <bool kInObject>
void BM_ReadJsonBounded(benchmark::State& state) {
    const auto text = many_small_objects(kInObject, static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        auto value = orvix_lib::util::read_json_bounded(text);
        if (!value) throw std::runtime_error(value.error());
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

template <bool kInObject>
void BM_PlainParse(benchmark::State& state) {
    const auto text = many_small_objects(kInObject, static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        auto value = json::parse(text);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void sizes(benchmark::internal::Benchmark* bench) {
    bench->RangeMultiplier(4)->Range(64 << 10, 4 << 20)->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_ReadJsonBounded<false>)->Name("BM_ReadJsonBounded/array")->Apply(sizes);
BENCHMARK(BM_PlainParse<false>)->Name("BM_PlainParse/array")->Apply(sizes);
BENCHMARK(BM_ReadJsonBounded<true>)->Name("BM_ReadJsonBounded/object")->Apply(sizes);
BENCHMARK(BM_PlainParse<true>)->Name("BM_PlainParse/object")->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();
