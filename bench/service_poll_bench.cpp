// One poll of a generation job, end to end over loopback: 1,000 sequential server_poll calls
// against a local stand-in of the service, next to the same request sent with libcurl directly on
// one reused handle. Both must keep to one TCP connection; the counters report how many the
// server accepted, and the per-call medians.
#include <benchmark/benchmark.h>

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <vector>

#include "service/jobs.hpp"
#include "support/harness.hpp"
#include "support/loopback_server.hpp"

namespace {

constexpr int kCalls = 1000;
constexpr const char* kReply = R"({"status":"processing","video_url":null})";
constexpr const char* kBody = R"({"generation_id":"gen-0123456789"})";

orvix_lib::Settings settings_for(const orvix_test::LoopbackServer& server) {
    orvix_lib::Settings settings = orvix_lib::Settings::builtin();
    (void)settings.set("SERVICE_BASE_URL", server.url());
    return settings;
}

void report(benchmark::State& state, std::vector<double>& samples, const orvix_test::LoopbackServer& server) {
    std::sort(samples.begin(), samples.end());
    if (samples.empty()) return;
    state.counters["median_us"] = samples[samples.size() / 2];
    state.counters["p99_us"] = samples[samples.size() * 99 / 100];
    state.counters["connections"] = static_cast<double>(server.connections());
    state.counters["requests"] = static_cast<double>(server.count());
}

template <class Call>
void measure(benchmark::State& state, const orvix_test::LoopbackServer& server, Call&& call) {
    std::vector<double> samples;
    samples.reserve(kCalls);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!call()) state.SkipWithError("call failed");
        samples.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    report(state, samples, server);
}

// The command as the page calls it: through the dispatcher, its task and the argument readers.
void BM_ServerPollCommand(benchmark::State& state) {
    orvix_test::LoopbackServer server;
    server.answer("/generate/poll", 200, kReply);
    orvix_test::Harness harness(settings_for(server));
    const std::string args = R"({"authToken":"token-abc","generationId":"gen-0123456789"})";
    measure(state, server, [&] {
        std::promise<bool> done;
        auto answered = done.get_future();
        harness.dispatcher.dispatch_command("server_poll", args, [&](bool ok, std::string) { done.set_value(ok); });
        return answered.get();
    });
}
BENCHMARK(BM_ServerPollCommand)->Iterations(kCalls)->UseRealTime();

// The command's body alone, on the shared client.
void BM_ServerPollBody(benchmark::State& state) {
    orvix_test::LoopbackServer server;
    server.answer("/generate/poll", 200, kReply);
    const orvix_lib::AppState app;
    const auto settings = settings_for(server);
    measure(state, server,
            [&] { return orvix_lib::server_poll(app, settings, "token-abc", "gen-0123456789").has_value(); });
}
BENCHMARK(BM_ServerPollBody)->Iterations(kCalls)->UseRealTime();

size_t collect(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// The same request with libcurl directly: one easy handle kept for every call.
void BM_ServerPollCurl(benchmark::State& state) {
    orvix_test::LoopbackServer server;
    server.answer("/generate/poll", 200, kReply);
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), &curl_easy_cleanup);
    curl_slist* headers = curl_slist_append(nullptr, "Authorization: Bearer token-abc");
    headers = curl_slist_append(headers, "Content-Type: application/json");
    const std::string url = server.url("/generate/poll");
    std::string body;
    CURL* h = easy.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, kBody);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    measure(state, server, [&] {
        body.clear();
        long status = 0;
        const bool ok = curl_easy_perform(h) == CURLE_OK &&
                        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200;
        return ok && !body.empty();
    });
    curl_slist_free_all(headers);
}
BENCHMARK(BM_ServerPollCurl)->Iterations(kCalls)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
