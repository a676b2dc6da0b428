// A body's pace as its connection and the body queue drive it: reads of any size at any moment,
// questions about its pace in between, bodies that end and begin anew. Each is checked against a
// plain record of every read. Input: one byte that picks the window, then three bytes an event:
// what happens and how long after the last event, and a count of bytes.
#include <cassert>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "body_pace.hpp"

using orvix_service::BodyPace;
using Clock = BodyPace::Clock;

namespace {

struct Read {
    Clock::time_point at;
    std::uint64_t bytes;
};

void check_rate(const BodyPace& pace, Clock::duration window, bool reading, Clock::time_point begun,
                const std::vector<Read>& reads, Clock::time_point now) {
    const auto rate = pace.rate(now);
    assert(rate.has_value() == (reading && now - begun >= window));
    if (!rate) return;
    // What counts begins at a step's start, no earlier than a whole window back.
    const Clock::duration step = window / 8;
    const Clock::time_point from = begun + ((now - begun) / step - 7) * step;
    assert(from > now - window && from <= now - window + step);
    std::uint64_t counted = 0;
    for (const Read& read : reads)
        if (read.at >= from) counted += read.bytes;
    const double seconds = std::chrono::duration<double>(now - from).count();
    assert(static_cast<double>(*rate) <= static_cast<double>(counted) / seconds * (1 + 1e-9) + 1);
    assert(static_cast<double>(*rate) + 1 >= static_cast<double>(counted) / seconds * (1 - 1e-9));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    if (size == 0) return 0;
    using namespace std::chrono_literals;
    // The service's window, and shorter ones as tests set.
    static constexpr std::chrono::milliseconds windows[] = {2000ms, 1000ms, 200ms, 1ms};
    const Clock::duration window = windows[data[0] % std::size(windows)];
    BodyPace pace(window);
    Clock::time_point now{};
    Clock::time_point begun{};
    bool reading = false;
    std::vector<Read> reads;
    for (size_t i = 1; i + 3 <= size; i += 3) {
        const std::uint8_t what = data[i] >> 5;
        // Up to about four windows between two events, and now and then hours.
        const auto after = window * (data[i] & 0x1f) / 8;
        now += what == 7 ? std::chrono::hours(data[i] & 0x1f) : after;
        const std::uint64_t count = data[i + 1] | std::uint64_t(data[i + 2]) << 8;
        switch (what) {
            case 0:
            case 1:
            case 2:
                pace.read(count, now);
                if (reading) reads.push_back({now, count});
                break;
            case 3:
                // Pieces up to a terabyte, which no connection reads at once.
                pace.read(count << 24, now);
                if (reading) reads.push_back({now, count << 24});
                break;
            case 4:
                pace.begin(now);
                reading = true;
                begun = now;
                reads.clear();
                break;
            case 5:
                pace.end();
                reading = false;
                break;
            default:
                break;
        }
        check_rate(pace, window, reading, begun, reads, now);
    }
    return 0;
}
