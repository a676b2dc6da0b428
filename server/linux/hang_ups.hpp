#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "util/unique_fd.hpp"

namespace orvix_service {

// Tells when the client of a socket closes its side, without waking for the bytes that it sends
// meanwhile: a body that waits for its turn stays unread, and readiness to read would wake its
// connection again and again. One thread waits for every socket watched.
class HangUps {
public:
    HangUps();
    // Stops the thread; what is still watched is forgotten.
    ~HangUps();
    HangUps(const HangUps&) = delete;
    HangUps& operator=(const HangUps&) = delete;

    // `hung_up` runs on the watching thread, once, when the peer of `fd` has closed its side or the
    // socket has failed (at once if it already has), unless forget() comes first. Answers the
    // watch's ticket for forget(); 0 when the system would not watch the socket.
    std::uint64_t watch(int fd, std::function<void()> hung_up);
    // Call before the socket is closed.
    void forget(std::uint64_t ticket);

private:
    struct Watched {
        int fd;
        std::function<void()> hung_up;
    };

    void run();

    orvix_lib::util::UniqueFd epoll_;
    orvix_lib::util::UniqueFd wake_;
    std::mutex mutex_;
    // By ticket, not by descriptor: a report that comes as its socket is closed and its number
    // taken by another must not reach the other.
    std::unordered_map<std::uint64_t, Watched> watched_;
    std::uint64_t tickets_ = 0;
    std::thread thread_;
};

}  // namespace orvix_service
