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
        queue_of(sender).push_back({waiter, std::min(amount, total_), std::move(sender), std::move(granted)});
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
        bool left = false;
        for (auto* queue : {&waiters_, &anonymous_waiters_}) {
            const auto it = std::ranges::find(*queue, waiter, &Waiter::id);
            if (it == queue->end()) continue;
            queue->erase(it);
            left = true;
        }
        if (!left) return false;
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

bool BodySlots::within_share(const std::string& sender, std::uint64_t amount) const {
    const std::uint64_t share = sender.empty() ? anonymous_ : per_sender_;
    if (share == 0) return true;
    const auto it = held_.find(sender);
    return it == held_.end() || it->second + amount <= share;
}

void BodySlots::hand_out(Told& told) {
    if (serve(waiters_, told)) serve(anonymous_waiters_, told);
}

// In order, but for senders past their share, who wait behind the others. A small part never
// passes a large one that may be taken, which would otherwise wait for ever while small ones come
// and go: false when such a one waits.
bool BodySlots::serve(std::deque<Waiter>& queue, Told& told) {
    for (auto it = queue.begin(); it != queue.end();) {
        if (!within_share(it->sender, it->amount)) {
            ++it;
            continue;
        }
        if (it->amount > free_) return false;
        free_ -= it->amount;
        held_[it->sender] += it->amount;
        Hold hold(this, it->amount, it->sender);
        told.emplace_back(std::move(*it), std::move(hold));
        it = queue.erase(it);
    }
    return true;
}

void BodySlots::tell(Told& told) {
    for (auto& [waiter, hold] : told) {
        if (seams().handing_over) seams().handing_over();
        waiter.granted(std::move(hold));
    }
}

}  // namespace orvix_service
