/*
 * Speaks HTTP/1.1 to a loopback port over a bare socket, so that a test decides the exact bytes
 * sent. Request text is built first, then round_trip() connects, sends it and collects the reply
 * up to the end of the connection. A peer that keeps the connection open holds the reader until
 * the receive timeout.
 */
#include "support/raw_http.hpp"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>

namespace orvix_test {

using orvix_lib::util::UniqueFd;

UniqueFd connect_to(int port, std::chrono::seconds wait) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return UniqueFd();
    const timeval timeout{static_cast<time_t>(wait.count()), 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    return fd;
}

bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL makes a write to a closed connection return an error; otherwise SIGPIPE
        // could end the test process.
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        // send() may take only part of the bytes, so the loop goes on with the rest.
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

RawReply read_reply(int fd) {
    RawReply reply;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        // A close, a timeout and an error all end the loop, and whatever came before is kept.
        if (n <= 0) break;
        reply.text.append(buffer, static_cast<size_t>(n));
    }
    // "HTTP/1.1 " is nine characters long, so "HTTP/1.1 404 Not Found" yields 404.
    if (reply.text.starts_with("HTTP/1.")) reply.status = std::atoi(reply.text.c_str() + 9);
    return reply;
}

RawReply round_trip(int port, std::string_view bytes) {
    const UniqueFd fd = connect_to(port);
    if (!fd) return {};
    send_all(fd.get(), bytes);  // a service that answers early may stop reading
    return read_reply(fd.get());
}

std::string head(std::string_view request_line, const std::vector<std::string>& fields, int port) {
    const std::string host = port > 0 ? "127.0.0.1:" + std::to_string(port) : "127.0.0.1";
    std::string text = std::string(request_line) + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n";
    for (const auto& field : fields) text += field + "\r\n";
    return text + "\r\n";
}

std::string chunked(std::string_view body, size_t chunk) {
    std::string text;
    // `chunk` must be above zero or the loop never advances. A 20-byte body in chunks of 16 gets
    // the hexadecimal sizes 10 and 4, then the closing zero chunk.
    for (size_t at = 0; at < body.size(); at += chunk) {
        const auto part = body.substr(at, chunk);
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", part.size());
        text += size;
        text += part;
        text += "\r\n";
    }
    return text + "0\r\n\r\n";
}

}  // namespace orvix_test
