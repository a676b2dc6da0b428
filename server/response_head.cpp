/*
 * Builds the head of a reply as one string, from the status line to the blank line that ends it.
 * The caller supplies the body's length and what happens to the connection, and sends the body
 * itself. The date text is cached per thread, so building a head takes no lock.
 */
#include "response_head.hpp"

#include <cstdio>
#include <ctime>

#include "net/reason_phrase.hpp"

namespace orvix_service {

namespace {

// The Date field's value changes once a second; each thread formats it once per second.
const std::string& http_date() {
    // No time has been formatted yet at -1, so a thread's first call fills the text. The returned
    // reference is to this thread's copy, which a later call on the same thread may rewrite.
    thread_local std::time_t formatted_at = -1;
    thread_local std::string text;
    const std::time_t now = std::time(nullptr);
    if (now != formatted_at) {
        static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
        static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        std::tm utc{};
        gmtime_r(&now, &utc);
        char buffer[40];
        // tm_wday counts from Sunday as 0, tm_mon from January as 0 and tm_year from 1900, so 126
        // prints as 2026. The fixed name tables keep the text English in any locale.
        std::snprintf(buffer, sizeof buffer, "%s, %02d %s %d %02d:%02d:%02d GMT", days[utc.tm_wday], utc.tm_mday,
                      months[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
        text = buffer;
        formatted_at = now;
    }
    return text;
}

}  // namespace

bool status_has_body(int status) { return status >= 200 && status != 204 && status != 304; }

std::string response_head(const Response& res, std::uint64_t content_length, ConnectionAfter after) {
    std::string head;
    head.reserve(256);
    head += "HTTP/1.1 ";
    head += std::to_string(res.status);
    head += ' ';
    head += orvix_lib::net::reason_phrase(res.status);
    head += "\r\n";
    for (const auto& [name, value] : res.headers) {
        head += name;
        head += ": ";
        head += value;
        head += "\r\n";
    }
    // An empty body still gets "Content-Length: 0", without which a client on a kept connection
    // could not tell where the reply ends.
    if (status_has_body(res.status)) {
        head += "Content-Length: ";
        head += std::to_string(content_length);
        head += "\r\n";
    }
    head += "Date: ";
    head += http_date();
    head += "\r\n";
    if (after == ConnectionAfter::closed) head += "Connection: close\r\n";
    else if (after == ConnectionAfter::kept_for_http10) head += "Connection: keep-alive\r\n";
    head += "\r\n";
    return head;
}

}  // namespace orvix_service
