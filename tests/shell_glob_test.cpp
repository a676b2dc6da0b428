// Glob patterns for window labels and the local-file scope: wildcards never match a leading
// dot of a path component unless told to.
#include <gtest/gtest.h>

#include "shell/app_config.hpp"
#include "util/glob.hpp"

using orvix_lib::shell::FileScope;
using orvix_lib::util::Glob;

namespace {

TEST(ShellGlob, Matching) {
    struct Case {
        const char* pattern;
        const char* text;
        bool matches;
    };
    const Case cases[] = {
        {"main", "main", true},
        {"main", "Main", false},
        {"main", "main2", false},
        {"main", "", false},
        {"m?in", "main", true},
        {"m*", "main", true},
        {"*", "", true},
        {"*", ".hidden", false},
        {"*.mp4", "a.mp4", true},
        {"*.mp4", "dir/a.mp4", false},
        {"[a-c]x", "bx", true},
        {"[!a-c]x", "bx", false},
        {"[!a-c]x", "dx", true},
        {"[]]", "]", true},
        {"?", ".", false},
        {"[.]x", ".x", false},
        {"**", "/home/u/Videos/clip.mp4", true},
        {"**", "/home/u/.cache/clip.mp4", false},
        {"**", "/home/u/.hidden", false},
        {"**", "/home/u/dir.with.dots/a.b.mp4", true},
        {"**", "/home/u/./a.mp4", false},
        {"**/*.mp4", "a.mp4", true},
        {"**/*.mp4", "/a/b/c.mp4", true},
        {"**/*.mp4", "/a/.b/c.mp4", false},
        {"**/*.mp4", "/a/b/.c.mp4", false},
        {"/home/**/x", "/home/x", true},
        {"/home/**/x", "/home/a/b/x", true},
        {"/home/**", "/home/a/b", true},
        {"/home/.cache/*", "/home/.cache/a", true},
        {"a*b*c*d", "aXbYcZd", true},
        {"a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pattern << " ~ " << c.text);
        const auto glob = Glob::compile(c.pattern);
        ASSERT_TRUE(glob.has_value()) << glob.error();
        EXPECT_EQ(glob->matches(c.text), c.matches);
    }
}

// The same patterns and kinds of path that fail in the table above match once the option is off,
// for ** as well as for a single star.
TEST(ShellGlob, LeadingDotMatchesWhenAllowed) {
    const auto glob = Glob::compile("**");
    ASSERT_TRUE(glob.has_value());
    EXPECT_TRUE(glob->matches("/home/u/.cache/a", {.literal_leading_dot = false}));
    EXPECT_TRUE(Glob::compile("*")->matches(".x", {.literal_leading_dot = false}));
}

// A class must be closed and its range must run upwards. Two stars are accepted only as a whole
// path component, so a**, **b and a run of three stars are errors and are not read as single
// stars.
TEST(ShellGlob, PatternsThatDoNotCompile) {
    for (const char* pattern : {"[abc", "[!", "a**", "**b", "a/***", "[z-a]"}) {
        SCOPED_TRACE(pattern);
        EXPECT_FALSE(Glob::compile(pattern).has_value());
    }
}

// Uses the scope the application really ships with. It allows ** but leaves the dot switch unset,
// so media in ordinary folders is served while .config, .ssh and hidden files are refused.
TEST(ShellGlob, LocalFileScopeOfTheConfiguration) {
    // The scope is copied out, so it outlives the temporary configuration it was read from.
    const auto scope = orvix_lib::shell::build_app_configuration()->security.asset_scope;
    struct Case {
        const char* path;
        bool allowed;
    };
    const Case cases[] = {
        {"/home/u/Videos/gen_transition_20260101T120000/transition_kling_v2.mp4", true},
        {"/tmp/a.png", true},
        {"/home/u/.config/orvix/history.json", false},
        {"/home/u/.ssh/id_ed25519", false},
        {"/home/u/Videos/.secret.mp4", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(scope.allows(c.path), c.allowed);
    }
    // A deny entry wins over an allow entry that matches the same path: /tmp/a.png matches both
    // lists and is refused, while /home/a.png matches only the allow list.
    const FileScope with_deny{.allow = {"**"}, .deny = {"/tmp/**"}};
    EXPECT_FALSE(with_deny.allows("/tmp/a.png"));
    EXPECT_TRUE(with_deny.allows("/home/a.png"));
    // An explicit false lifts the rule about leading dots, which an unset switch leaves in force.
    EXPECT_TRUE((FileScope{.allow = {"**"}, .require_literal_leading_dot = false}).allows("/home/.x"));
}

}  // namespace
