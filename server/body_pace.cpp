/*
 * Counts bytes in a ring of time steps measured from the body's start, all under one mutex, so
 * that the thread that reads and the one that asks for the rate see matching counts.
 */
#include "body_pace.hpp"

namespace orvix_service {

void BodyPace::begin(Clock::time_point now) {
    std::lock_guard lock(mutex_);
    reading_ = true;
    begun_ = now;
    recent_.fill(Step{});
}

void BodyPace::read(std::uint64_t bytes, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    if (!reading_ || now < begun_) return;
    const std::int64_t number = step_of(now);
    Step& step = recent_[static_cast<size_t>(number % steps)];
    // A slot that still carries an older step's number is taken over here, which drops its stale
    // bytes.
    if (step.number != number) step = Step{number, 0};
    step.bytes += bytes;
}

void BodyPace::end() {
    std::lock_guard lock(mutex_);
    reading_ = false;
}

std::optional<std::uint64_t> BodyPace::rate(Clock::time_point now) const {
    std::lock_guard lock(mutex_);
    if (!reading_ || now - begun_ < window_) return std::nullopt;
    // The steps before the current one whole, and the current one as far as it has gone.
    const std::int64_t current = step_of(now);
    std::uint64_t bytes = 0;
    for (const Step& step : recent_)
        if (step.number > current - steps && step.number <= current) bytes += step.bytes;
    // With one-second steps and 10.5 s gone, steps 3 to 10 count and the span is 7.5 s.
    const auto span = std::chrono::duration<double>(now - begun_ - (current - steps + 1) * step_).count();
    return static_cast<std::uint64_t>(static_cast<double>(bytes) / span);
}

}  // namespace orvix_service
