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
    : slots_(std::exchange(other.slots_, nullptr)), amount_(other.amount_), sender_(std::move(other.sender_)) {}

BodySlots::Hold& BodySlots::Hold::operator=(Hold&& other) noexcept {
    if (this != &other) {
        reset();
        slots_ = std::exchange(other.slots_, nullptr);
        amount_ = other.amount_;
        sender_ = std::move(other.sender_);
    }
    return *this;
}

void BodySlots::Hold::reset() {
    if (auto* slots = std::exchange(slots_, nullptr)) slots->give_back(amount_, sender_);
}

BodySlots::Hold BodySlots::take(const void* waiter, std::uint64_t amount, std::string sender, Granted granted) {
    Told told;
    Hold mine;
    {
        std::lock_guard lock(mutex_);
        waiters_.push_back({waiter, std::min(amount, total_), std::move(sender), std::move(granted)});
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

void BodySlots::give_back(std::uint64_t amount, const std::string& sender) {
    Told told;
    {
        std::lock_guard lock(mutex_);
        free_ += amount;
        if (const auto it = held_.find(sender); it != held_.end() && (it->second -= amount) == 0) held_.erase(it);
        hand_out(told);
    }
    tell(told);
}

bool BodySlots::within_share(const Waiter& waiter) const {
    if (waiter.sender.empty() || per_sender_ == 0) return true;
    const auto it = held_.find(waiter.sender);
    return it == held_.end() || it->second + waiter.amount <= per_sender_;
}

void BodySlots::hand_out(Told& told) {
    // In order, but for senders past their share, who wait behind the others. A small part never
    // passes a large one that may be taken, which would otherwise wait for ever while small ones
    // come and go.
    for (auto it = waiters_.begin(); it != waiters_.end() && free_ > 0;) {
        if (!within_share(*it)) {
            ++it;
            continue;
        }
        if (it->amount > free_) break;
        free_ -= it->amount;
        if (!it->sender.empty()) held_[it->sender] += it->amount;
        Hold hold(this, it->amount, it->sender);
        told.emplace_back(std::move(*it), std::move(hold));
        it = waiters_.erase(it);
    }
}

void BodySlots::tell(Told& told) {
    for (auto& [waiter, hold] : told) {
        if (seams().handing_over) seams().handing_over();
        waiter.granted(std::move(hold));
    }
}

}  // namespace orvix_service
