#include "body_slots.hpp"

#include <algorithm>

namespace orvix_service {

namespace {

BodySlots::Seams& seams() {
    static BodySlots::Seams installed;
    return installed;
}

}  // namespace

void BodySlots::set_seams(Seams given) { seams() = std::move(given); }

bool BodySlots::take(const void* waiter, std::function<void()> granted) {
    std::lock_guard lock(mutex_);
    if (free_ > 0) {
        --free_;
        return true;
    }
    waiters_.emplace_back(waiter, std::move(granted));
    if (seams().queued) seams().queued();
    return false;
}

bool BodySlots::leave(const void* waiter) {
    std::lock_guard lock(mutex_);
    const auto it = std::ranges::find(waiters_, waiter, &decltype(waiters_)::value_type::first);
    if (it == waiters_.end()) return false;
    waiters_.erase(it);
    return true;
}

void BodySlots::release() {
    std::function<void()> granted;
    {
        std::lock_guard lock(mutex_);
        if (waiters_.empty()) {
            ++free_;
            return;
        }
        granted = std::move(waiters_.front().second);
        waiters_.pop_front();
    }
    if (seams().handing_over) seams().handing_over();
    granted();
}

}  // namespace orvix_service
