#include "util/redact.hpp"

namespace orvix_lib::util {

std::string redact(std::string text, std::initializer_list<std::string_view> secrets) {
    static constexpr std::string_view kMark = "[redacted]";
    const std::string_view original = text;
    std::string out;
    out.reserve(original.size());
    // One pass over the original: a mark already put in is never searched again, and where several
    // secrets start at one place the longest goes whole.
    for (size_t at = 0; at < original.size();) {
        size_t longest = 0;
        for (std::string_view secret : secrets) {
            if (secret.size() >= kShortestSecret && secret.size() > longest &&
                original.substr(at).starts_with(secret)) {
                longest = secret.size();
            }
        }
        if (longest > 0) {
            out += kMark;
            at += longest;
        } else {
            out += original[at++];
        }
    }
    return out;
}

}  // namespace orvix_lib::util
