#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "failure.hpp"
#include "request_head.hpp"

namespace orvix_service {

// Reads a request head byte by byte as it arrives and refuses it at the first byte that breaks
// HTTP/1.1's syntax (RFC 9112) or a limit, without waiting for the rest: a target past its limit
// (414), more fields or field bytes than allowed (431), a method that is no token, a control
// character in the target or a field value, whitespace before a field's colon or at the start of
// a line (line folding), a line that ends in a bare LF or CR, or a version other than HTTP/1.x
// (400, 505). Empty lines before the request line are skipped, as RFC 9112 asks.
class HeadScanner {
public:
    struct Head {
        size_t begin = 0;  // where the request line starts
        size_t end = 0;    // just after the empty line that ends the head; 0 while it has not come
    };

    explicit HeadScanner(const HeadLimits& limits) : limits_(limits) {}

    // `received` holds every byte of this request received so far: what the last call saw and
    // more. Only the new bytes are looked at.
    Outcome<Head> scan(std::string_view received);
    // Starts over for the next request.
    void reset() { *this = HeadScanner(limits_); }

private:
    enum class Stage { leading_lf, method, target, version, line_start, name, value, line_lf, end_lf };

    HeadLimits limits_;
    Stage stage_ = Stage::method;
    size_t at_ = 0;  // the next byte to look at
    Head head_;
    size_t length_ = 0;  // of the method, target or version so far
    std::string version_;
    size_t fields_ = 0;
    size_t field_bytes_ = 0;
};

}  // namespace orvix_service
