// The main window's permission set as the shell's permission check applies it.
#include <gtest/gtest.h>

#include <set>

#include "shell/command_authority.hpp"
#include "shell/permissions.hpp"
#include "shell/url_scope.hpp"

using namespace orvix_lib::shell;

namespace {

// The application's own scheme makes this a local origin, the only kind that the grants below
// accept.
const CallOrigin kLocalPage = CallOrigin::of_page("orvix-app://localhost/index.html");

// Each test gets its own authority, built from the same catalogues and grants the application
// uses. A test that needs other grants builds a second authority and leaves this one alone.
class ShellPermissions : public testing::Test {
protected:
    // Static because it runs while the fixture's member is being initialised, before the object is
    // complete. A failure to build the grants is reported with its text.
    static CommandAuthority make() {
        auto grants = build_permission_grants();
        EXPECT_TRUE(grants.has_value()) << grants.error();
        return CommandAuthority(build_catalogues(), std::move(*grants));
    }

    // Asks both forms of the check and returns their shared answer. The one label is passed as
    // window and as web view, so tests where the two differ have to call the authority directly.
    bool allowed(std::string_view command, std::string_view window = "main",
                 const CallOrigin& origin = kLocalPage) const {
        const bool verdict = authority.authorize(command, window, window, origin).has_value();
        // The shell itself asks for the verdict alone; it never differs from the full answer.
        EXPECT_EQ(authority.admits(command, window, window, origin).has_value(), verdict) << command;
        return verdict;
    }

    CommandAuthority authority = make();
};

// Pins the shape of the whole grant set, not only its size. Each command has exactly one entry,
// bound to local pages in the window main, with no web view and no scope of its own.
TEST_F(ShellPermissions, SetHoldsTheGrantsAndScopesOfTheMainWindow) {
    const auto& grants = authority.grants();
    EXPECT_EQ(grants.allowed_commands.size(), 109u);
    EXPECT_TRUE(grants.denied_commands.empty());
    EXPECT_TRUE(grants.command_scopes.empty());
    EXPECT_FALSE(grants.has_app_acl);
    for (const auto& [command, entries] : grants.allowed_commands) {
        SCOPED_TRACE(command);
        // The lines below read the first entry, and a second one could widen access without being
        // looked at, so the count must be exactly one.
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].context, CommandGrant::Context::local);
        ASSERT_EQ(entries[0].windows.size(), 1u);
        EXPECT_EQ(entries[0].windows[0].pattern(), "main");
        EXPECT_TRUE(entries[0].webviews.empty());
        EXPECT_FALSE(entries[0].scope_id);
    }
    ASSERT_EQ(grants.global_scopes.size(), 2u);
    // The fs scope exists but is empty, which differs from having none: for shell, global_scope
    // returns null, as a later test checks.
    EXPECT_EQ(grants.global_scopes.at("fs"), GrantScope{});
    EXPECT_EQ(grants.global_scopes.at("opener"),
              (GrantScope{.allow = {{{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}},
                                    {{"url", "https://*"}}}}));
}

// Says which group gained or lost a command when the total changes. The sixteen counts add up to
// the 109 commands checked above, so a new grant has to be entered here as well.
TEST_F(ShellPermissions, GrantedCountPerGroup) {
    const std::map<std::string, std::size_t> expected{
        {"app", 7},   {"event", 4},     {"image", 5},  {"menu", 22},     {"path", 8},    {"resources", 1},
        {"tray", 11}, {"webview", 4},   {"window", 26}, {"deep_link", 1}, {"dialog", 5},  {"fs", 8},
        {"opener", 2}, {"shell", 2},    {"updater", 2}, {"process", 1},
    };
    std::map<std::string, std::size_t> counted;
    for (const auto& [command, entries] : authority.grants().allowed_commands) {
        // The group is the text before the first dot, so dialog.open counts under "dialog". A
        // missing key starts at zero.
        ++counted[command.substr(0, command.find('.'))];
    }
    EXPECT_EQ(counted, expected);
}

// Walks the real grant list, so newly granted commands are covered without editing this test.
TEST_F(ShellPermissions, EveryGrantedCommandIsAllowedFromTheLocalPageInMain) {
    for (const auto& [command, entries] : authority.grants().allowed_commands) {
        SCOPED_TRACE(command);
        // On success authorize returns the entries that matched, not just a yes. As each command
        // has one entry and it fits this call, the full list must come back.
        const auto matching = authority.authorize(command, "main", "main", kLocalPage);
        ASSERT_TRUE(matching.has_value()) << matching.error();
        EXPECT_EQ(*matching, entries) << "the matching entries accompany the call";
    }
}

// Names the commands one by one so that removing a grant the page needs fails with a clear name,
// even if the counts above were adjusted to fit.
TEST_F(ShellPermissions, CommandsThePageReliesOn) {
    for (const char* command : {"dialog.open", "fs.read_file", "opener.open_url", "event.listen", "event.unlisten",
                                "app.version", "updater.check", "updater.download_and_install", "process.restart",
                                "window.title", "window.toggle_maximize_from_drag", "webview.toggle_devtools"}) {
        SCOPED_TRACE(command);
        EXPECT_TRUE(allowed(command));
    }
}

// Names are compared exactly: another letter case (dialog.Open) or a trailing space is a different
// command. A granted command does not bring its parts along either: updater.download_and_install
// is allowed, while updater.download and updater.install are not. Unknown and ungranted commands
// get the same text.
TEST_F(ShellPermissions, RejectedCommandsCarryTheExactText) {
    for (const char* command : {"updater.download", "updater.install", "process.exit", "window.set_title",
                                "window.set_size", "window.close", "window.create", "webview.create",
                                "fs.write_file", "fs.remove", "opener.open_path", "shell.spawn", "no.such",
                                "dialog.Open", "dialog.open "}) {
        SCOPED_TRACE(command);
        const auto result = authority.authorize(command, "main", "main", kLocalPage);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), std::string("Command ") + command + " not allowed by ACL");
        const auto verdict = authority.admits(command, "main", "main", kLocalPage);
        ASSERT_FALSE(verdict.has_value());
        // Both forms of the check must word the refusal alike, so a caller can use either without
        // changing what the page sees.
        EXPECT_EQ(verdict.error(), result.error());
    }
}

// Tries each of the nine situations against every granted command, 9 * 109 = 981 refusals in all.
// The first five vary the page and keep the right window; the other four keep the right page and
// vary the window label, which must be exactly main.
TEST_F(ShellPermissions, OtherPagesAndWindowsGetNothing) {
    struct Case {
        const char* what;
        const char* window;
        CallOrigin origin;
    };
    const Case cases[] = {
        {"remote page in main", "main", CallOrigin::of_page("https://evil.example/")},
        {"loopback page in main", "main", CallOrigin::of_page("http://127.0.0.1:1420/")},
        {"local-file page in main", "main", CallOrigin::of_page("file:///home/u/page.html")},
        {"scheme as a prefix", "main", CallOrigin::of_page("orvix-app-x://localhost/")},
        {"scheme in the path", "main", CallOrigin::of_page("https://evil.example/orvix-app://localhost/")},
        {"local page in another window", "settings", kLocalPage},
        {"local page in a window named like main", "main2", kLocalPage},
        {"local page in an upper-case Main", "Main", kLocalPage},
        {"local page with no window label", "", kLocalPage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& [command, entries] : authority.grants().allowed_commands) {
            const auto result = authority.authorize(command, c.window, c.window, c.origin);
            ASSERT_FALSE(result.has_value()) << command;
            EXPECT_EQ(result.error(), "Command " + command + " not allowed by ACL");
            EXPECT_FALSE(authority.admits(command, c.window, c.window, c.origin).has_value()) << command;
        }
    }
}

// The second argument is the window label and the third the web view label. Swapping main between
// them shows that the window alone decides.
TEST_F(ShellPermissions, WebviewLabelAloneDoesNotAdmitACall) {
    // The grants name no web view; a call from a window other than main is refused even when its
    // web view happens to be labelled main.
    EXPECT_FALSE(authority.authorize("dialog.open", "other", "main", kLocalPage).has_value());
    EXPECT_TRUE(authority.authorize("dialog.open", "main", "other", kLocalPage).has_value());
    EXPECT_FALSE(authority.admits("dialog.open", "other", "main", kLocalPage).has_value());
    EXPECT_TRUE(authority.admits("dialog.open", "main", "other", kLocalPage).has_value());
}

// The application's own commands pass this check whatever the window or page. Even no_such_command
// passes, so a yes here does not mean that the command exists.
TEST_F(ShellPermissions, OwnCommandsAreNeverChecked) {
    for (const char* command : {"save_history", "check_ffmpeg_status", "server_login", "no_such_command"}) {
        SCOPED_TRACE(command);
        EXPECT_TRUE(allowed(command, "other", CallOrigin::of_page("https://evil.example/")));
    }
}

TEST_F(ShellPermissions, DeniedEntriesWinOverGrants) {
    // Takes a copy, so the fixture's own grants stay unchanged.
    auto grants = authority.grants();
    // The denial reuses the very entries that allow the command, so both match the same call and
    // only the precedence between them decides the result.
    grants.denied_commands["dialog.open"] = grants.allowed_commands.at("dialog.open");
    const CommandAuthority denying(authority.catalogues(), std::move(grants));
    const auto result = denying.authorize("dialog.open", "main", "main", kLocalPage);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "Command dialog.open not allowed by ACL");
    EXPECT_FALSE(denying.admits("dialog.open", "main", "main", kLocalPage).has_value());
}

// Tests the scope list apart from the permission to call opener.open_url: the command may be
// granted and the address still refused.
TEST_F(ShellPermissions, UrlOpenerScope) {
    const auto* scope = authority.global_scope("opener");
    ASSERT_NE(scope, nullptr);
    struct Case {
        const char* url;
        bool opens;
    };
    const Case cases[] = {
        {"https://orvix.app/checkout?session=1", true},
        {"http://example.com/", true},
        {"mailto:support@orvix.app?subject=Feedback", true},
        {"tel:+15550100", true},
        {"https://", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"HTTPS://orvix.app/", false},
        {" https://orvix.app/", false},
        {"ftp://example.com/", false},
        {"orvix://auth/verify?token=x", false},
        {"data:text/html,hi", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(opener_scope_allows(*scope, c.url), c.opens);
    }
    EXPECT_FALSE(opener_scope_allows(*scope, "https://orvix.app/", "firefox"))
        << "no entry names a program, so a call that names one is refused";
    // Having granted commands does not give a group a scope: two shell commands are allowed, but
    // no scope is recorded for them.
    EXPECT_EQ(authority.global_scope("shell"), nullptr);
}

// Here a star matches any run of characters, slashes and dots included, unlike a star in a file
// glob. The pattern must cover the whole text, so a*c does not match abcd. The last row, many a's
// and no b, is a hard case for a matcher that backtracks.
TEST(ShellUrlPattern, Matching) {
    struct Case {
        const char* pattern;
        const char* url;
        bool matches;
    };
    const Case cases[] = {
        {"*", "", true},          {"a*", "a", true},          {"a*c", "abbbc", true},   {"a*c", "abcd", false},
        {"*b*", "abc", true},     {"a**b", "ab", true},       {"https://*", "https:/", false},
        {"*.example.com/*", "x.example.com/a/b", true},       {"a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaa", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pattern << " ~ " << c.url);
        EXPECT_EQ(url_pattern_matches(c.pattern, c.url), c.matches);
    }
}

TEST(ShellCatalogues, SeventeenInNameOrderEachDefiningTheGrantedCommands) {
    const auto catalogues = build_catalogues();
    std::vector<std::string> names;
    // The names are collected in the container's own order, so the comparison checks the ordering
    // as well as the set. There are the core catalogue, nine below it and seven plugins.
    for (const auto& [name, catalogue] : catalogues) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"core", "core:app", "core:event", "core:image", "core:menu",
                                               "core:path", "core:resources", "core:tray", "core:webview",
                                               "core:window", "deep-link", "dialog", "fs", "opener", "process",
                                               "shell", "updater"}));

    // Gathers every command that some permission can allow. The check after it goes one way only:
    // each grant must be defined in a catalogue, but a catalogue may define commands that are not
    // granted.
    std::set<std::string> defined;
    for (const auto& [name, catalogue] : catalogues) {
        for (const auto& [id, permission] : catalogue.permissions) {
            defined.insert(permission.allow_commands.begin(), permission.allow_commands.end());
        }
    }
    const auto grants = build_permission_grants();
    ASSERT_TRUE(grants.has_value());
    for (const auto& [command, entries] : grants->allowed_commands) {
        EXPECT_TRUE(defined.contains(command)) << command;
    }
    const auto& core = catalogues.at("core");
    ASSERT_TRUE(core.default_set);
    // Nine matches the number of core: catalogues in the list of names above.
    EXPECT_EQ(core.default_set->permissions.size(), 9u);
    EXPECT_TRUE(catalogues.at("opener").global_scope_schema);
    EXPECT_FALSE(catalogues.at("dialog").global_scope_schema);
    // The default set of process allows a restart and nothing else, in line with the earlier
    // tests, where process.restart is allowed and process.exit refused.
    const auto& process = catalogues.at("process");
    EXPECT_EQ(process.default_set->permissions, std::vector<std::string>{"allow-restart"});
    EXPECT_EQ(process.permissions.at("deny-exit").deny_commands, std::vector<std::string>{"process.exit"});
}

}  // namespace
