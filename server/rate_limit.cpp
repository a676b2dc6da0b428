/*
 * Keeps a sliding window of event times per address key, oldest first, and decides each request
 * under one lock.
 */
#include "rate_limit.hpp"

#include <iterator>

#include "client_address.hpp"

namespace orvix_service {

bool RateLimit::take(const std::string& key, std::int64_t now) {
    std::lock_guard lock(mutex_);
    // The sweep runs before the reference below is taken, as it may erase that very entry.
    if (++takes_ % 1024 == 0) forget_idle(now);
    auto& times = events_[address_key(key)];
    while (!times.empty() && times.front() <= now - window_) times.pop_front();
    if (static_cast<int>(times.size()) >= limit_) return false;
    times.push_back(now);
    return true;
}

void RateLimit::forget_idle(std::int64_t now) {
    for (auto it = events_.begin(); it != events_.end();) {
        if (it->second.empty() || it->second.back() <= now - window_) it = events_.erase(it);
        else ++it;
    }
}

}  // namespace orvix_service
