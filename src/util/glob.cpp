/*
 * Compiles a glob pattern into a flat token list and matches texts against it by backtracking.
 * Compiling settles what is malformed, so matching can answer with a plain bool. A match walks a
 * pair of positions, one in the tokens and one in the text, and succeeds when both reach their
 * ends together; pairs that led nowhere are remembered for the length of that one match.
 */
#include "util/glob.hpp"

#include <fmt/core.h>

namespace orvix_lib::util {

namespace {

using Token = Glob::Token;
using Kind = Glob::Token::Kind;

// Moves `i` past the closing "]" on success and leaves it alone on failure, so the unclosed-class
// message can still name the opening bracket.
Result<Token> read_class(std::string_view pattern, std::size_t& i) {
    // i is at '['. A ']' right after the opening (or after "!") is a member, not the end.
    Token token{.kind = Kind::char_class};
    std::size_t j = i + 1;
    if (j < pattern.size() && pattern[j] == '!') {
        token.negated = true;
        ++j;
    }
    const std::size_t first = j;
    for (; j < pattern.size(); ++j) {
        if (pattern[j] == ']' && j != first) {
            i = j + 1;
            return token;
        }
        // A "-" makes a range only between two members: "[a-z]" gives one range, while "[a-]"
        // gives "a" and "-" as single members.
        if (j + 2 < pattern.size() && pattern[j + 1] == '-' && pattern[j + 2] != ']') {
            if (pattern[j + 2] < pattern[j]) {
                return fail(fmt::format("invalid range pattern at {}", j));
            }
            token.ranges.push_back({pattern[j], pattern[j + 2]});
            j += 2;
        } else {
            token.ranges.push_back({pattern[j], pattern[j]});
        }
    }
    return fail(fmt::format("unclosed character class starting at {}", i));
}

bool in_class(const Token& token, char c) {
    bool found = false;
    for (const auto& range : token.ranges) {
        found = found || (range.first <= c && c <= range.last);
    }
    return found != token.negated;
}

// Success ends the whole search, so failures are all that needs remembering. They keep a pattern
// with several "*" from trying the same pair of positions again, which could otherwise take
// exponential time.
class Matcher {
public:
    Matcher(const std::vector<Token>& tokens, std::string_view text, GlobOptions options)
        : tokens_(tokens), text_(text), options_(options),
          failed_((tokens.size() + 1) * (text.size() + 1), false) {}

    bool match(std::size_t ti, std::size_t si) {
        if (ti == tokens_.size()) return si == text_.size();
        // Rows are one longer than the text because its end is a position too: with 4 characters,
        // token 2 at position 3 has key 2 * 5 + 3 = 13.
        const std::size_t key = ti * (text_.size() + 1) + si;
        if (failed_[key]) return false;
        const bool matched = step(tokens_[ti], ti, si);
        if (!matched) failed_[key] = true;
        return matched;
    }

private:
    bool at_component_start(std::size_t si) const { return si == 0 || text_[si - 1] == '/'; }
    // Reads the text at `si`, so callers first check that `si` is before the end.
    bool hidden_at(std::size_t si) const {
        return options_.literal_leading_dot && text_[si] == '.' && at_component_start(si);
    }
    bool wildcard_takes(std::size_t si) const {
        return si < text_.size() && text_[si] != '/' && !hidden_at(si);
    }

    bool step(const Token& token, std::size_t ti, std::size_t si) {
        switch (token.kind) {
            case Kind::literal:
                return si < text_.size() && text_[si] == token.literal && match(ti + 1, si + 1);
            case Kind::any_char:
                return wildcard_takes(si) && match(ti + 1, si + 1);
            case Kind::char_class:
                return wildcard_takes(si) && in_class(token, text_[si]) && match(ti + 1, si + 1);
            case Kind::any_run:
                // Tries the empty run first, then one character more per turn. The rest is tried
                // before the character is tested, so a run can stop right at a "/" or at the end
                // of the text.
                for (std::size_t k = si;; ++k) {
                    if (match(ti + 1, k)) return true;
                    if (!wildcard_takes(k)) return false;
                }
            case Kind::any_dirs:
                for (std::size_t k = si;;) {
                    if (match(ti + 1, k)) return true;
                    if (k >= text_.size() || hidden_at(k)) return false;
                    const std::size_t slash = text_.find('/', k);
                    if (slash == std::string_view::npos) return false;
                    k = slash + 1;
                }
            case Kind::any_tail:
                // Compiling emits this token last, so no rest remains to match; a hidden component
                // anywhere in the tail refuses it.
                for (std::size_t k = si; k < text_.size(); ++k) {
                    if (hidden_at(k)) return false;
                }
                return true;
        }
        return false;
    }

    const std::vector<Token>& tokens_;
    std::string_view text_;
    GlobOptions options_;
    std::vector<bool> failed_;
};

}  // namespace

Result<Glob> Glob::compile(std::string_view pattern) {
    std::vector<Token> tokens;
    for (std::size_t i = 0; i < pattern.size();) {
        const char c = pattern[i];
        if (c == '*' && i + 1 < pattern.size() && pattern[i + 1] == '*') {
            const bool starts_component = i == 0 || pattern[i - 1] == '/';
            const bool ends_component = i + 2 == pattern.size() || pattern[i + 2] == '/';
            if (!starts_component || !ends_component) {
                return fail(fmt::format(
                    "recursive wildcards must form a single path component (at {} in `{}`)", i, pattern));
            }
            if (i + 2 == pattern.size()) {
                tokens.push_back({.kind = Kind::any_tail});
                i += 2;
            } else {
                tokens.push_back({.kind = Kind::any_dirs});
                i += 3;
            }
        } else if (c == '*') {
            tokens.push_back({.kind = Kind::any_run});
            ++i;
        } else if (c == '?') {
            tokens.push_back({.kind = Kind::any_char});
            ++i;
        } else if (c == '[') {
            auto token = read_class(pattern, i);
            if (!token) return fail(fmt::format("{} in `{}`", token.error(), pattern));
            tokens.push_back(std::move(*token));
        } else {
            tokens.push_back({.kind = Kind::literal, .literal = c});
            ++i;
        }
    }
    return Glob(std::string(pattern), std::move(tokens));
}

bool Glob::matches(std::string_view text, GlobOptions options) const {
    return Matcher(tokens_, text, options).match(0, 0);
}

}  // namespace orvix_lib::util
