/*
 * Parses semantic version text and ranks the results. Version::parse peels the text from its end:
 * build metadata first, then the pre-release, then the three core numbers, and gives nullopt at
 * the first part that breaks the grammar. The comparison leans on parse having refused leading
 * zeros, because it ranks numeric identifiers by their length first.
 */
#include "version.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <tuple>

namespace orvix_service {

namespace {

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

std::optional<std::uint64_t> number(std::string_view s) {
    // Semver forbids leading zeros in numeric parts.
    if (!all_digits(s) || (s.size() > 1 && s.front() == '0')) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // The characters are known to be digits here, so what this refuses is overflow:
    // 18446744073709551616, one past the largest 64-bit value, gives nullopt.
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

bool identifier(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-';
    });
}

// Empty parts are kept, so "1..2" gives three parts and empty text gives one; the checks in parse
// then refuse them. The parts are views into the text behind `s` and must not outlive it.
std::vector<std::string_view> split(std::string_view s, char by) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        const size_t at = s.find(by, start);
        parts.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return parts;
        start = at + 1;
    }
}

}  // namespace

std::optional<Version> Version::parse(std::string_view text) {
    // Build metadata may hold dashes, so it has to go before the search for '-': "1.2.3+a-b" has
    // no pre-release.
    if (const auto plus = text.find('+'); plus != std::string_view::npos) {
        for (auto part : split(text.substr(plus + 1), '.'))
            if (!identifier(part)) return std::nullopt;
        text = text.substr(0, plus);
    }
    Version v;
    // The first dash starts the pre-release and later ones belong to it: "1.0.0-x-y" has the
    // single identifier "x-y".
    if (const auto dash = text.find('-'); dash != std::string_view::npos) {
        for (auto part : split(text.substr(dash + 1), '.')) {
            // An identifier made of digits must also pass number(), so "01" is refused while "0a"
            // is kept.
            if (!identifier(part) || (all_digits(part) && !number(part))) return std::nullopt;
            v.prerelease.emplace_back(part);
        }
        text = text.substr(0, dash);
    }
    const auto core = split(text, '.');
    if (core.size() != 3) return std::nullopt;
    const auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
    if (!major || !minor || !patch) return std::nullopt;
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    return v;
}

std::strong_ordering Version::operator<=>(const Version& other) const {
    if (auto c = std::tie(major, minor, patch) <=> std::tie(other.major, other.minor, other.patch); c != 0) return c;
    // A release ranks above any of its pre-releases.
    if (prerelease.empty() != other.prerelease.empty())
        return prerelease.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    for (size_t i = 0; i < std::min(prerelease.size(), other.prerelease.size()); ++i) {
        const auto& a = prerelease[i];
        const auto& b = other.prerelease[i];
        const bool a_num = all_digits(a), b_num = all_digits(b);
        std::strong_ordering c = std::strong_ordering::equal;
        // Without leading zeros the longer number is the larger one: "10" beats "9" by length,
        // where text order would put it lower. A number ranks below an identifier that is not all
        // digits.
        if (a_num && b_num) c = a.size() != b.size() ? a.size() <=> b.size() : a <=> b;
        else if (a_num != b_num) c = a_num ? std::strong_ordering::less : std::strong_ordering::greater;
        else c = a <=> b;
        if (c != 0) return c;
    }
    // The shared identifiers are all equal, so the shorter list ranks lower: "alpha" comes before
    // "alpha.1".
    return prerelease.size() <=> other.prerelease.size();
}

}  // namespace orvix_service
