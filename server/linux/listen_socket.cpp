/*
 * Opens the listening TCP socket and raises the open-file limit. listen_on() resolves the host,
 * tries the addresses in the resolver's order and keeps the first that can be bound and listened
 * on, so a name with several addresses still gives one socket. A failed attempt closes its
 * descriptor through UniqueFd, and only the last error is reported.
 */
#include "linux/listen_socket.hpp"
#include "util/os_error.hpp"

#include <netdb.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace orvix_service {

using orvix_lib::fail;
using orvix_lib::util::UniqueFd;

namespace {

// Frees the resolver's list on every way out of listen_on(), the return inside the loop included.
struct AddressList {
    addrinfo* head = nullptr;
    ~AddressList() {
        if (head) freeaddrinfo(head);
    }
};

// Asks the system for the port, since with port 0 the chosen one is known only after the bind; -1
// when it cannot be read. The address holds it in network byte order, hence ntohs.
int bound_port(int fd) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return -1;
    if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    return -1;
}

}  // namespace

orvix_lib::Result<ListenSocket> listen_on(const std::string& host, int port) {
    // "[::1]" as written in URLs names the address inside the brackets.
    std::string name = host;
    // "[::1]" has 5 characters, so substr(1, 3) leaves "::1"; "[]" is too short and goes to the
    // resolver as it is.
    if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    AddressList addresses;
    if (const int error = ::getaddrinfo(name.c_str(), std::to_string(port).c_str(), &hints, &addresses.head); error != 0)
        return fail(gai_strerror(error));

    int last_error = EADDRNOTAVAIL;
    for (const addrinfo* at = addresses.head; at; at = at->ai_next) {
        UniqueFd fd(::socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC, at->ai_protocol));
        if (!fd) {
            last_error = errno;
            continue;
        }
        const int yes = 1;
        ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (::bind(fd.get(), at->ai_addr, at->ai_addrlen) != 0 || ::listen(fd.get(), SOMAXCONN) != 0) {
            last_error = errno;
            continue;
        }
        const int actual = bound_port(fd.get());
        if (actual <= 0) {
            last_error = errno;
            continue;
        }
        return ListenSocket{std::move(fd), actual};
    }
    return fail(orvix_lib::util::os_error_text(last_error));
}

unsigned long raise_open_file_limit(unsigned long wanted) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return wanted;
    if (limit.rlim_cur >= wanted) return limit.rlim_cur;
    const rlim_t before = limit.rlim_cur;
    // With a soft limit of 1024, 8192 wanted and a hard limit of 4096, the new soft limit is 4096;
    // if setting it fails, the old 1024 is answered.
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min<rlim_t>(wanted, limit.rlim_max);
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : before;
}

}  // namespace orvix_service
