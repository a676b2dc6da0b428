#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"

namespace orvix_lib::util {

struct GlobOptions {
    // When set, no wildcard ("*", "?", "[...]", "**") matches a "." that begins a path
    // component, so hidden files and everything inside hidden folders stay out of reach.
    bool literal_leading_dot = true;
};

// A compiled glob pattern over "/"-separated paths: "?" is one character, "*" any run inside
// one component, "**" as a whole component any number of components, "[a-z]" and "[!a-z]"
// one character of (or outside) a set. Matching is case-sensitive.
class Glob {
public:
    static Result<Glob> compile(std::string_view pattern);

    bool matches(std::string_view text, GlobOptions options = {}) const;
    const std::string& pattern() const { return pattern_; }

    bool operator==(const Glob& other) const { return pattern_ == other.pattern_; }

    struct Range {
        char first{};
        char last{};
    };
    struct Token {
        enum class Kind { literal, any_char, any_run, any_dirs, any_tail, char_class } kind;
        char literal = 0;
        bool negated = false;
        std::vector<Range> ranges{};
    };

private:
    explicit Glob(std::string pattern, std::vector<Token> tokens)
        : pattern_(std::move(pattern)), tokens_(std::move(tokens)) {}

    std::string pattern_;
    std::vector<Token> tokens_;
};

}  // namespace orvix_lib::util
