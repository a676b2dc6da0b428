/*
 * Maps a file name to a media type through its lowercased extension and a fixed table; the views
 * returned point at string literals, so they outlive the call.
 */
#include "files/content_type.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <utility>

namespace orvix_lib::files {

std::string_view content_type_for(std::string_view file_name) {
    // The count must match the rows: a larger one would leave an empty pair at the end, which a
    // name ending in "." would match.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 24> kTypes{{
        {"html", "text/html; charset=utf-8"}, {"js", "text/javascript; charset=utf-8"},
        {"mjs", "text/javascript; charset=utf-8"}, {"css", "text/css; charset=utf-8"},
        {"json", "application/json"}, {"svg", "image/svg+xml"}, {"png", "image/png"},
        {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"}, {"gif", "image/gif"}, {"webp", "image/webp"},
        {"bmp", "image/bmp"}, {"ico", "image/x-icon"}, {"mp4", "video/mp4"}, {"m4v", "video/mp4"},
        {"mov", "video/quicktime"}, {"webm", "video/webm"}, {"mkv", "video/x-matroska"},
        {"avi", "video/x-msvideo"}, {"woff2", "font/woff2"}, {"woff", "font/woff"},
        {"txt", "text/plain; charset=utf-8"}, {"wasm", "application/wasm"}, {"map", "application/json"},
    }};
    // Cutting the folders off first keeps their dots out of it: "v1.2/readme" has no extension,
    // while "a.tar.gz" has "gz".
    const auto slash = file_name.find_last_of('/');
    const auto base = slash == std::string_view::npos ? file_name : file_name.substr(slash + 1);
    const auto dot = base.find_last_of('.');
    if (dot == std::string_view::npos) return "application/octet-stream";
    std::string ext(base.substr(dot + 1));
    // tolower is undefined for a negative char, hence the unsigned parameter.
    std::ranges::transform(ext, ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    for (const auto& [known, type] : kTypes) {
        if (known == ext) return type;
    }
    return "application/octet-stream";
}

}  // namespace orvix_lib::files
