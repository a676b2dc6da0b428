#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

namespace orvix_service {

// How fast a body arrives: the bytes read in the last few moments, not since it began, so that a
// body cannot buy time by sending fast first and trickling after. Its connection counts what it
// reads; the body queue asks, from another thread, which bodies are slowest.
class BodyPace {
public:
    using Clock = std::chrono::steady_clock;

    // A window shorter than its steps still moves a tick at a time.
    explicit BodyPace(Clock::duration window)
        : window_(window), step_(std::max(window / steps, Clock::duration(1))) {}

    // A body begins to be read now; what came before belongs to another.
    void begin(Clock::time_point now);
    void read(std::uint64_t bytes, Clock::time_point now);
    // The body is whole: it is never slow from now on.
    void end();

    // Bytes a second over the last window, once the body has been read for a whole window; none
    // before, and none for a body that is whole or not begun.
    std::optional<std::uint64_t> rate(Clock::time_point now) const;

private:
    static constexpr int steps = 8;
    struct Step {
        std::int64_t number = -1;
        std::uint64_t bytes = 0;
    };

    std::int64_t step_of(Clock::time_point now) const { return (now - begun_) / step_; }

    const Clock::duration window_;
    const Clock::duration step_;
    mutable std::mutex mutex_;
    bool reading_ = false;
    Clock::time_point begun_;
    std::array<Step, steps> recent_;  // by step number modulo steps
};

}  // namespace orvix_service
