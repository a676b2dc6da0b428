/*
 * Reads version text into its parts, writes it back and ranks two versions. Parsing peels the text
 * from its right end: build metadata at the first `+`, then the pre-release at the first `-`, and
 * what is left must be three numbers. The first broken rule ends the parse with its message.
 * Ranking compares digit strings by length, which holds for parsed versions because parsing
 * refuses leading zeros.
 */
#include "util/semver.hpp"

#include <algorithm>
#include <charconv>
#include <fmt/core.h>
#include <tuple>

namespace orvix_lib::util {

namespace {

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

// Since the digits are checked first, a from_chars failure can only mean overflow:
// 18446744073709551615 is read, 18446744073709551616 is reported as too large. A lone `0` passes
// the leading-zero rule.
Result<std::uint64_t> read_number(std::string_view part, std::string_view what) {
    if (!all_digits(part)) return fail(fmt::format("invalid {} number `{}`", what, part));
    if (part.size() > 1 && part[0] == '0') return fail(fmt::format("{} number `{}` has a leading zero", what, part));
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (error != std::errc{} || end != part.data() + part.size()) {
        return fail(fmt::format("{} number `{}` is too large", what, part));
    }
    return value;
}

// Empty pieces are kept, so `1..2` gives three parts and empty text gives one empty part, which
// the callers' checks then refuse. The parts are views into `text` and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

Result<std::vector<std::string>> read_identifiers(std::string_view text, bool numeric_rule, std::string_view what) {
    std::vector<std::string> identifiers;
    for (const auto part : split(text, '.')) {
        if (!is_identifier(part)) return fail(fmt::format("invalid {} identifier `{}`", what, part));
        // The caller asks for this rule only for the pre-release: `01` is refused there but kept
        // in build metadata. `0` and `01a` pass in both.
        if (numeric_rule && all_digits(part) && part.size() > 1 && part[0] == '0') {
            return fail(fmt::format("{} identifier `{}` has a leading zero", what, part));
        }
        identifiers.emplace_back(part);
    }
    return identifiers;
}

std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
    const bool a_numeric = all_digits(a);
    const bool b_numeric = all_digits(b);
    if (a_numeric && b_numeric) {
        // Without leading zeros the longer number is the larger, so `9` ranks below `10`, and
        // numbers beyond 64 bits need no conversion.
        if (a.size() != b.size()) return a.size() <=> b.size();
        return a.compare(b) <=> 0;
    }
    if (a_numeric != b_numeric) return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.compare(b) <=> 0;
}

}  // namespace

Result<SemanticVersion> SemanticVersion::parse(std::string_view text) {
    SemanticVersion version;
    std::string_view rest = text;
    // The build goes first because it may hold hyphens: in `1.0.0+a-b` a search for `-` would
    // otherwise find a pre-release `b`.
    if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
        auto build = read_identifiers(rest.substr(plus + 1), false, "build");
        if (!build) return fail(build.error());
        version.build = std::move(*build);
        rest = rest.substr(0, plus);
    }
    if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
        auto pre = read_identifiers(rest.substr(dash + 1), true, "pre-release");
        if (!pre) return fail(pre.error());
        version.pre_release = std::move(*pre);
        rest = rest.substr(0, dash);
    }
    const auto parts = split(rest, '.');
    if (parts.size() != 3) return fail(fmt::format("`{}` is not of the form major.minor.patch", text));
    const auto major = read_number(parts[0], "major");
    const auto minor = read_number(parts[1], "minor");
    const auto patch = read_number(parts[2], "patch");
    for (const auto* number : {&major, &minor, &patch}) {
        if (!*number) return fail(number->error());
    }
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

std::string SemanticVersion::text() const {
    std::string out = fmt::format("{}.{}.{}", major, minor, patch);
    for (std::size_t i = 0; i < pre_release.size(); ++i) out += (i == 0 ? "-" : ".") + pre_release[i];
    for (std::size_t i = 0; i < build.size(); ++i) out += (i == 0 ? "+" : ".") + build[i];
    return out;
}

std::strong_ordering compare_precedence(const SemanticVersion& a, const SemanticVersion& b) {
    if (auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); c != 0) return c;
    // A release ranks above every pre-release of the same version.
    if (a.pre_release.empty() || b.pre_release.empty()) {
        // False orders before true, so the side with no pre-release is the greater, and two
        // releases are equal.
        return a.pre_release.empty() <=> b.pre_release.empty();
    }
    const std::size_t n = std::min(a.pre_release.size(), b.pre_release.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (auto c = compare_identifier(a.pre_release[i], b.pre_release[i]); c != 0) return c;
    }
    // With all shared identifiers equal the longer list ranks higher: `alpha` is below `alpha.1`.
    return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace orvix_lib::util
