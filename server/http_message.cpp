/*
 * Finds headers by name without regard to case, fills in replies and escapes text for the log.
 * Lookups scan the list in the order it was built, so the first of several equal names wins.
 * Content and file displace each other in a reply, since both setters pass through the same reset.
 */
#include "http_message.hpp"

#include <algorithm>
#include <cctype>

namespace orvix_service {

bool same_header_name(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        // std::tolower is undefined for negative values other than EOF, which a plain char past
        // ASCII can be.
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

std::string_view trim_whitespace(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    // For " a b " the first kept index is 1 and the last 3, so the length is 3 - 1 + 1 = 3.
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string log_text(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '\\') {
            // Doubled, so that a backslash the client sent can't pass for the start of an escape
            // written below.
            escaped += "\\\\";
        } else if (control_character(c) || u >= 0x80) {
            static constexpr char hex[] = "0123456789abcdef";
            escaped += "\\x";
            // High four bits first: a newline, 0x0a, becomes \x0a.
            escaped += hex[u >> 4];
            escaped += hex[u & 0xf];
        } else {
            escaped += c;
        }
    }
    return escaped;
}

namespace {

std::string first_value(const Headers& headers, std::string_view name) {
    for (const auto& [key, value] : headers)
        if (same_header_name(key, name)) return value;
    return {};
}

}  // namespace

std::string Request::get_header_value(std::string_view name) const { return first_value(headers, name); }

bool Request::has_header(std::string_view name) const { return header_count(name) > 0; }

size_t Request::header_count(std::string_view name) const {
    return static_cast<size_t>(
        std::ranges::count_if(headers, [&](const auto& header) { return same_header_name(header.first, name); }));
}

void Response::set_header(std::string name, std::string value) {
    // Appends without replacing: after a second call with the same name, get_header_value still
    // returns the first value.
    headers.emplace_back(std::move(name), std::move(value));
}

std::string Response::get_header_value(std::string_view name) const { return first_value(headers, name); }

void Response::set_content(std::string content, std::string_view content_type) {
    // Without this, a reply filled twice would carry two Content-Type headers.
    std::erase_if(headers, [](const auto& header) { return same_header_name(header.first, "Content-Type"); });
    set_header("Content-Type", std::string(content_type));
    body = std::move(content);
    file = {};
}

void Response::set_file(FileSlice slice, std::string_view content_type) {
    // This call also clears the file, so the slice must be assigned after it.
    set_content({}, content_type);
    file = std::move(slice);
}

}  // namespace orvix_service
