/*
 * Maps a request path to a real file under a root and picks a Content-Type by extension. Names are
 * checked before the disk is touched, then the resolved path is checked again, since a symbolic
 * link can lead elsewhere.
 */
#include "file_paths.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace orvix_service {

namespace {

bool plain_segment(std::string_view segment) {
    if (segment.empty() || segment.front() == '.' || segment.size() > 255) return false;
    return std::all_of(segment.begin(), segment.end(), [](char c) {
        // Unsigned, so that the bytes of UTF-8 names, 0x80 and up, are not negative and pass the
        // control character test.
        const auto u = static_cast<unsigned char>(c);
        return u >= 0x20 && u != 0x7f && c != '\\' && c != ':';
    });
}

}  // namespace

std::optional<std::filesystem::path> locate_under(const std::filesystem::path& root, std::string_view relative) {
    std::filesystem::path path = root;
    size_t start = 0;
    // The <= gives an empty path or a trailing slash one last empty segment, which is refused:
    // "a/" yields "a", then "".
    while (start <= relative.size()) {
        const size_t slash = std::min(relative.find('/', start), relative.size());
        const auto segment = relative.substr(start, slash - start);
        if (!plain_segment(segment)) return std::nullopt;
        path /= std::string(segment);
        start = slash + 1;
    }
    std::error_code ec;
    const auto real_root = std::filesystem::canonical(root, ec);
    if (ec) return std::nullopt;
    const auto real = std::filesystem::canonical(path, ec);
    if (ec || !std::filesystem::is_regular_file(real, ec)) return std::nullopt;
    // Compared name by name, not as text: /srv/files2/a does not count as inside /srv/files.
    const auto [root_end, _] = std::mismatch(real_root.begin(), real_root.end(), real.begin(), real.end());
    if (root_end != real_root.end()) return std::nullopt;
    return real;
}

std::string_view content_type_for(const std::filesystem::path& file) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> types{{
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".webp", "image/webp"},
        {".bmp", "image/bmp"},
        {".mp4", "video/mp4"},
        {".zip", "application/zip"},
        {".gz", "application/gzip"},
        {".json", "application/json"},
        {".minisig", "text/plain"},
    }};
    // Only the last extension counts, and case matters: x.tar.gz gives .gz, while x.PNG gets the
    // default type.
    const std::string extension = file.extension().string();
    for (const auto& [ext, type] : types)
        if (ext == extension) return type;
    return "application/octet-stream";
}

}  // namespace orvix_service
