#include "body_slots.hpp"

#include <algorithm>
#include <unordered_set>
#include <vector>

namespace orvix_service {

namespace {

BodySlots::Seams& seams() {
    static BodySlots::Seams installed;
    return installed;
}

}  // namespace

void BodySlots::set_seams(Seams given) { seams() = std::move(given); }

BodySlots::Hold::Hold(Hold&& other) noexcept
    : slots_(std::exchange(other.slots_, nullptr)), ticket_(other.ticket_) {}

BodySlots::Hold& BodySlots::Hold::operator=(Hold&& other) noexcept {
    if (this != &other) {
        reset();
        slots_ = std::exchange(other.slots_, nullptr);
        ticket_ = other.ticket_;
    }
    return *this;
}

void BodySlots::Hold::reset() {
    if (auto* slots = std::exchange(slots_, nullptr)) slots->give_back(ticket_);
}

void BodySlots::Hold::reading(const BodyPace& pace, std::function<void()> give_way) {
    if (!slots_) return;
    std::lock_guard lock(slots_->mutex_);
    Holder& holder = slots_->holders_.at(ticket_);
    holder.pace = &pace;
    holder.give_way = std::move(give_way);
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

bool BodySlots::waiting() {
    std::lock_guard lock(mutex_);
    return !waiters_.empty() || !anonymous_waiters_.empty();
}

void BodySlots::give_back(std::uint64_t ticket) {
    Told told;
    {
        std::lock_guard lock(mutex_);
        const auto holder = holders_.extract(ticket);
        const Holder& part = holder.mapped();
        free_ += part.amount;
        if (const auto it = held_.find(part.sender); it != held_.end() && (it->second -= part.amount) == 0) held_.erase(it);
        hand_out(told);
    }
    tell(told);
}

bool BodySlots::within_share(const std::string& sender, std::uint64_t amount, const Held& held) const {
    const std::uint64_t share = sender.empty() ? anonymous_ : per_sender_;
    if (share == 0) return true;
    const auto it = held.find(sender);
    return it == held.end() || it->second + amount <= share;
}

void BodySlots::hand_out(Told& told) {
    if (serve(waiters_, told)) serve(anonymous_waiters_, told);
}

// In order, but for senders past their share, who wait behind the others. A small part never
// passes a large one that may be taken, which would otherwise wait for ever while small ones come
// and go: false when such a one waits.
bool BodySlots::serve(std::deque<Waiter>& queue, Told& told) {
    for (auto it = queue.begin(); it != queue.end();) {
        if (!within_share(it->sender, it->amount, held_)) {
            ++it;
            continue;
        }
        if (it->amount > free_) return false;
        free_ -= it->amount;
        held_[it->sender] += it->amount;
        const std::uint64_t ticket = ++tickets_;
        holders_.emplace(ticket, Holder{it->amount, it->sender, nullptr, {}, false});
        told.emplace_back(std::move(*it), Hold(this, ticket));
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

size_t BodySlots::make_way(Clock::time_point now, std::uint64_t floor) {
    std::vector<std::function<void()>> told;
    {
        std::lock_guard lock(mutex_);
        if (waiters_.empty() && anonymous_waiters_.empty()) return 0;
        struct Slow {
            std::uint64_t rate;
            Holder* holder;
        };
        std::vector<Slow> slow;
        // What is free and held once the bodies already told to give way are gone.
        std::uint64_t free = free_;
        Held held = held_;
        const auto let_go = [&](const Holder& holder) {
            free += holder.amount;
            if (const auto it = held.find(holder.sender); it != held.end() && (it->second -= holder.amount) == 0)
                held.erase(it);
        };
        for (auto& [ticket, holder] : holders_) {
            if (holder.giving_way) {
                let_go(holder);
            } else if (holder.pace) {
                const auto rate = holder.pace->rate(now);
                if (rate && *rate < floor) slow.push_back({*rate, &holder});
            }
        }
        if (slow.empty()) return 0;
        std::ranges::stable_sort(slow, {}, &Slow::rate);
        // The slowest body left that may give way for `sender`, or for anyone when null. A sender
        // found to have none left is passed over at once from then on.
        std::unordered_set<std::string> spent;
        size_t next = 0;  // the slowest not yet told, of anyone's
        const auto give_way = [&](const std::string* sender) {
            auto it = slow.begin() + static_cast<std::ptrdiff_t>(next);
            if (sender) {
                if (spent.contains(*sender)) return false;
                it = std::ranges::find_if(slow, [&](const Slow& body) {
                    return !body.holder->giving_way && body.holder->sender == *sender;
                });
                if (it == slow.end()) {
                    spent.insert(*sender);
                    return false;
                }
            } else {
                while (it != slow.end() && it->holder->giving_way) ++it;
                next = static_cast<size_t>(it - slow.begin());
                if (it == slow.end()) return false;
            }
            it->holder->giving_way = true;
            let_go(*it->holder);
            told.push_back(it->holder->give_way);
            return true;
        };
        // The waiters in the order they are served, each taking its part as though it were free;
        // false at one that still finds too little free, which those after it wait behind.
        const auto plan = [&](const std::deque<Waiter>& queue) {
            for (const Waiter& waiter : queue) {
                while (!within_share(waiter.sender, waiter.amount, held))
                    if (!give_way(&waiter.sender)) break;
                if (!within_share(waiter.sender, waiter.amount, held)) continue;
                while (waiter.amount > free)
                    if (!give_way(nullptr)) return false;
                free -= waiter.amount;
                held[waiter.sender] += waiter.amount;
            }
            return true;
        };
        if (plan(waiters_)) plan(anonymous_waiters_);
    }
    for (const auto& give_way : told) give_way();
    return told.size();
}

}  // namespace orvix_service
