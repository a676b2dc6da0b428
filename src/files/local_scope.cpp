/*
 * Decodes a URL path once, checks it against the scope as text, resolves it on disk and checks the
 * result again.
 */
#include "files/local_scope.hpp"

#include <fmt/core.h>

#include <system_error>

#include "util/encoding.hpp"

namespace orvix_lib::files {

Result<std::string> percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size()) return fail("malformed percent escape");
        const int hi = util::hex_digit_value(text[i + 1]);
        const int lo = util::hex_digit_value(text[i + 2]);
        if (hi < 0 || lo < 0) return fail("malformed percent escape");
        const char c = char(hi * 16 + lo);
        // Paths go to the system as C strings, which a NUL would cut short of what the scope had
        // checked.
        if (c == '\0') return fail("encoded NUL in path");
        out += c;
        // Decoded bytes are not scanned again: "%2541" gives "%41", not "A".
        i += 2;
    }
    return out;
}

Result<std::filesystem::path> resolve_shown_file(std::string_view url_path, const PathScope& scope) {
    auto decoded = percent_decode(url_path);
    if (!decoded) return fail(decoded.error());
    // A relative path would be resolved against the process's current folder.
    if (decoded->empty() || decoded->front() != '/') return fail(fmt::format("not an absolute path: {}", *decoded));
    if (!scope(*decoded)) return fail(fmt::format("path not allowed on the configured scope: {}", *decoded));
    std::error_code error;
    const auto real = std::filesystem::canonical(*decoded, error);
    if (error) return fail(fmt::format("{}: {}", *decoded, error.message()));
    if (!scope(real.native())) {
        return fail(fmt::format("path not allowed on the configured scope: {}", *decoded));
    }
    // The resolved path goes back, so that the caller opens the path that passed the second check.
    return real;
}

}  // namespace orvix_lib::files
