#include "util/redact.hpp"

namespace orvix_lib::util {

std::string redact(std::string text, std::initializer_list<std::string_view> secrets) {
    static constexpr std::string_view kMark = "[redacted]";
    for (std::string_view secret : secrets) {
        if (secret.empty()) continue;
        for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + kMark.size())) {
            text.replace(at, secret.size(), kMark);
        }
    }
    return text;
}

}  // namespace orvix_lib::util
