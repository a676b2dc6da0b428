#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"

namespace orvix_lib::util {

// A version as Semantic Versioning 2.0.0 defines it.
struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release{};  // dot-separated identifiers, empty for a release
    std::vector<std::string> build{};        // ignored by precedence

    static Result<SemanticVersion> parse(std::string_view text);
    std::string text() const;

    bool operator==(const SemanticVersion&) const = default;
};

// Precedence: build metadata plays no part, so two versions can be unequal yet of equal rank.
std::strong_ordering compare_precedence(const SemanticVersion& a, const SemanticVersion& b);

}  // namespace orvix_lib::util
