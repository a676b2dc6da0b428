#include "linux/hang_ups.hpp"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace orvix_service {

// The wake-up's ticket: never one that watch() hands out.
constexpr std::uint64_t wake_ticket = 0;

HangUps::HangUps()
    : epoll_(::epoll_create1(EPOLL_CLOEXEC)), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = wake_ticket;
    if (epoll_ && wake_ && ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, wake_.get(), &event) == 0)
        thread_ = std::thread([this] { run(); });
}

HangUps::~HangUps() {
    if (!thread_.joinable()) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake_.get(), &one, sizeof one);
    thread_.join();
}

std::uint64_t HangUps::watch(int fd, std::function<void()> hung_up) {
    if (!thread_.joinable()) return 0;
    std::lock_guard lock(mutex_);
    const std::uint64_t ticket = ++tickets_;
    // Only the end of the peer's side, and the errors and hang-ups that are always reported: the
    // bytes that it sends meanwhile wake nobody.
    epoll_event event{};
    event.events = EPOLLRDHUP | EPOLLONESHOT;
    event.data.u64 = ticket;
    if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &event) != 0) return 0;
    watched_.emplace(ticket, Watched{fd, std::move(hung_up)});
    return ticket;
}

void HangUps::forget(std::uint64_t ticket) {
    std::lock_guard lock(mutex_);
    const auto it = watched_.find(ticket);
    // Not watched any more once it has been reported.
    if (it == watched_.end()) return;
    ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, it->second.fd, nullptr);
    watched_.erase(it);
}

void HangUps::run() {
    epoll_event events[64];
    for (;;) {
        const int count = ::epoll_wait(epoll_.get(), events, 64, -1);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return;
        for (int i = 0; i < count; ++i) {
            const std::uint64_t ticket = events[i].data.u64;
            if (ticket == wake_ticket) return;
            std::function<void()> hung_up;
            {
                std::lock_guard lock(mutex_);
                const auto it = watched_.find(ticket);
                if (it == watched_.end()) continue;
                // Its socket is still open: forget() has not come, and it comes before the close.
                ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, it->second.fd, nullptr);
                hung_up = std::move(it->second.hung_up);
                watched_.erase(it);
            }
            hung_up();
        }
    }
}

}  // namespace orvix_service
