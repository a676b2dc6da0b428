#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

namespace orvix_service {

// At most `limit` events per key (a client's network address; IPv6 ones count by their /64
// network, as address_key() tells) in any `window_seconds`. Keys whose events have all left the
// window are dropped now and then, so memory follows the clients seen lately rather than all
// clients ever seen.
class RateLimit {
public:
    RateLimit(int limit, std::int64_t window_seconds) : limit_(limit), window_(window_seconds) {}

    // Counts one event for the key at `now`; false, counting nothing, when the key is at its limit.
    bool take(const std::string& key, std::int64_t now);

private:
    void forget_idle(std::int64_t now);

    const int limit_;
    const std::int64_t window_;
    std::mutex mutex_;
    std::unordered_map<std::string, std::deque<std::int64_t>> events_;
    std::uint64_t takes_ = 0;
};

}  // namespace orvix_service
