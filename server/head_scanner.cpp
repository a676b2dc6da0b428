/*
 * Walks a request head through a state machine that stops wherever the received bytes run out and
 * resumes there on the next call. The request line goes through method, target and version, then
 * each field through line_start, name, value and line_lf, until a CR at line_start leads to
 * end_lf. Only the version's text is kept; the result is a pair of offsets into the caller's
 * bytes, so these must stay in place until the head is complete. After that, reset() must come
 * before the next request.
 */
#include "head_scanner.hpp"

#include <cctype>

namespace orvix_service {

namespace {

constexpr size_t max_method_bytes = 32;

// tchar of RFC 9110: the characters of methods and field names.
bool token_character(char c) {
    if (c >= '0' && c <= '9') return true;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    switch (c) {
        case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
        case '-': case '.': case '^': case '_': case '`': case '|': case '~':
            return true;
        default:
            return false;
    }
}

}  // namespace

Outcome<HeadScanner::Head> HeadScanner::scan(std::string_view received) {
    for (; at_ < received.size(); ++at_) {
        const char c = received[at_];
        if (c == '\n' && stage_ != Stage::leading_lf && stage_ != Stage::line_lf && stage_ != Stage::end_lf)
            return refuse(400, "Request line ends in a bare LF");
        // Relies on the order of the Stage enum: line_start and all after it count. The request
        // line's own LF is counted too, as it is read in line_lf. With a limit of 100, the 103rd
        // counted byte is refused.
        if (stage_ >= Stage::line_start && ++field_bytes_ > limits_.max_header_bytes + 2)
            return refuse(431, head_too_large(limits_));
        switch (stage_) {
            case Stage::leading_lf:
                if (c != '\n') return refuse(400, "Request line ends without LF");
                // Moves past each skipped empty line: for "\r\nGET" the LF is at 1, so the request
                // line begins at 2.
                head_.begin = at_ + 1;
                stage_ = Stage::method;
                break;
            case Stage::method:
                if (c == '\r' && length_ == 0) {
                    stage_ = Stage::leading_lf;
                } else if (c == ' ' && length_ > 0) {
                    stage_ = Stage::target;
                    length_ = 0;
                } else if (!token_character(c) || ++length_ > max_method_bytes) {
                    // A leading space ends up here too, being no token character. The 32nd method
                    // byte passes, the 33rd is refused.
                    return refuse(400, "Request method is not valid");
                }
                break;
            case Stage::target:
                if (c == ' ' && length_ > 0) {
                    stage_ = Stage::version;
                } else if (control_character(c) || c == ' ') {
                    return refuse(400, "Request target holds a control character or space");
                } else if (++length_ > limits_.max_target_bytes) {
                    return refuse(414, "Request target is longer than " + std::to_string(limits_.max_target_bytes / 1024) +
                                         " KB");
                }
                break;
            case Stage::version:
                if (c == '\r') {
                    // The size is tested first, so the indexes below exist. "HTTP/1" fails here
                    // with 400, while "HTTP/2.0" has the right form and gets 505 below.
                    if (version_.size() != 8 || !version_.starts_with("HTTP/") || version_[6] != '.' ||
                        !std::isdigit(static_cast<unsigned char>(version_[5])) ||
                        !std::isdigit(static_cast<unsigned char>(version_[7])))
                        return refuse(400, "Request line has no valid HTTP version");
                    if (version_[5] != '1' || (version_[7] != '0' && version_[7] != '1'))
                        return refuse(505, "Only HTTP/1.0 and HTTP/1.1 are served");
                    stage_ = Stage::line_lf;
                } else if (version_.size() >= 8) {
                    return refuse(400, "Request line has no valid HTTP version");
                } else {
                    version_ += c;
                }
                break;
            case Stage::line_start:
                if (c == '\r') {
                    stage_ = Stage::end_lf;
                } else if (c == ' ' || c == '\t') {
                    return refuse(400, "Request head has a folded or indented line");
                } else if (!token_character(c)) {
                    return refuse(400, "Request has a field without a valid name");
                } else {
                    // Counted at the name's first byte, so a field too many is refused before the
                    // rest of it arrives.
                    if (++fields_ > limits_.max_header_fields) return refuse(431, head_too_large(limits_));
                    stage_ = Stage::name;
                }
                break;
            case Stage::name:
                if (c == ':') stage_ = Stage::value;
                else if (c == ' ' || c == '\t') return refuse(400, "Request has whitespace before a field's colon");
                else if (!token_character(c)) return refuse(400, "Request has a field without a valid name");
                break;
            case Stage::value:
                // Any CR ends the value, and line_lf then insists on LF, so a CR inside a value is
                // refused.
                if (c == '\r') stage_ = Stage::line_lf;
                else if (control_character(c) && c != '\t')
                    return refuse(400, "Request field holds a control character");
                break;
            case Stage::line_lf:
                if (c != '\n') return refuse(400, "Request line ends without LF");
                stage_ = Stage::line_start;
                break;
            case Stage::end_lf:
                if (c != '\n') return refuse(400, "Request head ends without LF");
                head_.end = at_ + 1;
                // Returning skips the loop's own increment.
                ++at_;
                return head_;
        }
    }
    // The bytes ran out first: end is still 0, which tells the caller to read more.
    return head_;
}

}  // namespace orvix_service
