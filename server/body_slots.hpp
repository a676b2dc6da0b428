#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "body_pace.hpp"

namespace orvix_service {

// An amount that bodies share while they are read and handled: the few turns in which large
// bodies are read (a frame takes several times its size while it is read, decoded and stored),
// or the bytes that bodies may hold at once. Callers take parts of it in the order they ask; the
// others wait, unread. A sender (an account) may hold only so much at once: past it, its further
// bodies wait behind other senders', so that one sender cannot keep everyone else out. Bodies of
// nobody in particular wait behind every account's, so that clients without an account never keep
// one out. And a part is not held by a body that barely moves while others wait: the slowest
// bodies below a floor give way (make_way).
class BodySlots {
public:
    using Clock = BodyPace::Clock;

    // A part taken. It goes back to the waiters when its hold is dropped, wherever that happens:
    // a part on its way to a caller that no longer wants it, or is gone, is never lost.
    class Hold {
    public:
        Hold() = default;
        Hold(Hold&& other) noexcept;
        Hold& operator=(Hold&& other) noexcept;
        ~Hold() { reset(); }

        explicit operator bool() const { return slots_ != nullptr; }
        // Hands the part back now.
        void reset();
        // The body that holds this part is being read at `pace`, which must outlive the hold. Should
        // it be among the slowest while others wait, `give_way` runs once, outside every lock, and
        // its holder is to drop the part.
        void reading(const BodyPace& pace, std::function<void()> give_way);

    private:
        friend class BodySlots;
        Hold(BodySlots* slots, std::uint64_t ticket) : slots_(slots), ticket_(ticket) {}

        BodySlots* slots_ = nullptr;
        std::uint64_t ticket_ = 0;
    };
    // Runs on the thread that gave back what the waiter gets, outside every lock.
    using Granted = std::function<void(Hold)>;

    // `per_sender`: what one sender may hold at once (0: no limit of its own); `anonymous`: what
    // bodies of nobody in particular hold together (0: no limit). A sender that holds nothing may
    // always take a part, however large.
    explicit BodySlots(std::uint64_t total, std::uint64_t per_sender = 0, std::uint64_t anonymous = 0)
        : free_(total), total_(total), per_sender_(per_sender), anonymous_(anonymous) {}
    BodySlots(const BodySlots&) = delete;
    BodySlots& operator=(const BodySlots&) = delete;

    // The part at once when it is free and nobody waits before the caller. Otherwise an empty
    // hold: the caller waits under `waiter`, and `granted` gets the part once it is the caller's.
    // A part larger than the whole is taken as the whole. An empty `sender` is nobody in
    // particular.
    Hold take(const void* waiter, std::uint64_t amount, std::string sender, Granted granted);
    // Stops waiting; false when the caller was not waiting (any more).
    bool leave(const void* waiter);
    bool waiting();

    // Tells the bodies being read below `floor` bytes a second to give way to the bodies that wait,
    // slowest first and as many as the waiters need for their parts: a waiter past its sender's
    // share takes the place of that sender's own bodies only, any other that of anyone's. Answers
    // how many were told.
    size_t make_way(Clock::time_point now, std::uint64_t floor);

    // Seams for tests, shared by every instance: `queued` runs as a caller starts to wait,
    // `handing_over` once a waiter has been taken off the queue and before it is told, so that a
    // test can hold the hand-over open while the waiter's deadline runs out.
    struct Seams {
        std::function<void()> queued;
        std::function<void()> handing_over;
    };
    static void set_seams(Seams seams);

private:
    struct Waiter {
        const void* id;
        std::uint64_t amount;
        std::string sender;
        Granted granted;
    };
    // A part held, while it is held.
    struct Holder {
        std::uint64_t amount;
        std::string sender;
        const BodyPace* pace = nullptr;  // while its body is being read
        std::function<void()> give_way;
        bool giving_way = false;  // told to; its part is as good as back
    };
    using Told = std::deque<std::pair<Waiter, Hold>>;
    using Held = std::unordered_map<std::string, std::uint64_t>;  // by sender, while it holds anything

    void give_back(std::uint64_t ticket);
    // Whether the sender may take this much more, holding what `held` says.
    bool within_share(const std::string& sender, std::uint64_t amount, const Held& held) const;
    std::deque<Waiter>& queue_of(const std::string& sender) { return sender.empty() ? anonymous_waiters_ : waiters_; }
    // Takes off the queues, in order, every waiter whose part is free. Under the lock.
    void hand_out(Told& told);
    bool serve(std::deque<Waiter>& queue, Told& told);
    static void tell(Told& told);

    std::mutex mutex_;
    std::uint64_t free_;
    const std::uint64_t total_;
    const std::uint64_t per_sender_;
    const std::uint64_t anonymous_;
    std::deque<Waiter> waiters_;            // of accounts
    std::deque<Waiter> anonymous_waiters_;  // of nobody in particular, served after
    Held held_;
    std::unordered_map<std::uint64_t, Holder> holders_;  // by ticket
    std::uint64_t tickets_ = 0;
};

}  // namespace orvix_service
