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

BodySlots::Hold::Hold(Hold&& other) noexcept
    : slots_(std::exchange(other.slots_, nullptr)), amount_(other.amount_) {}

BodySlots::Hold& BodySlots::Hold::operator=(Hold&& other) noexcept {
    if (this != &other) {
        reset();
        slots_ = std::exchange(other.slots_, nullptr);
        amount_ = other.amount_;
    }
    return *this;
}

void BodySlots::Hold::reset() {
    if (auto* slots = std::exchange(slots_, nullptr)) slots->give_back(amount_);
}

BodySlots::Hold BodySlots::take(const void* waiter, std::uint64_t amount, Granted granted) {
    Told told;
    Hold mine;
    {
        std::lock_guard lock(mutex_);
        waiters_.push_back({waiter, std::min(amount, total_), std::move(granted)});
        hand_out(told);
        const auto it = std::ranges::find(told, waiter, [](const auto& entry) { return entry.first.id; });
        if (it != told.end()) {
            mine = std::move(it->second);
            told.erase(it);
        }
    }
    if (!mine && seams().queued) seams().queued();
    tell(told);
    return mine;
}

bool BodySlots::leave(const void* waiter) {
    Told told;
    {
        std::lock_guard lock(mutex_);
        const auto it = std::ranges::find(waiters_, waiter, &Waiter::id);
        if (it == waiters_.end()) return false;
        waiters_.erase(it);
        // A large part that left may have held back smaller ones behind it.
        hand_out(told);
    }
    tell(told);
    return true;
}

void BodySlots::give_back(std::uint64_t amount) {
    Told told;
    {
        std::lock_guard lock(mutex_);
        free_ += amount;
        hand_out(told);
    }
    tell(told);
}

void BodySlots::hand_out(Told& told) {
    // Strictly in order: a small part never passes a large one that waits, which would otherwise
    // wait for ever while small ones come and go.
    while (!waiters_.empty() && waiters_.front().amount <= free_) {
        Waiter& first = waiters_.front();
        free_ -= first.amount;
        const std::uint64_t amount = first.amount;
        told.emplace_back(std::move(first), Hold(this, amount));
        waiters_.pop_front();
    }
}

void BodySlots::tell(Told& told) {
    for (auto& [waiter, hold] : told) {
        if (seams().handing_over) seams().handing_over();
        waiter.granted(std::move(hold));
    }
}

}  // namespace orvix_service
