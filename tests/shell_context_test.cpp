// Building the application context, and the start-up thread that builds it.
#include <gtest/gtest.h>

#include <array>
#include <pthread.h>

#include "shell/context.hpp"
#include "shell/context_startup.hpp"
#include "util/named_thread.hpp"

using namespace orvix_lib::shell;
using namespace orvix_lib::util;

namespace {

// The second field is the compressed data, but here it holds plain letters, which is fine because
// these tests never decompress it. The table has static storage, so the assets built from it can
// point into it for the whole run.
constexpr std::array<EmbeddedAsset, 2> kFiles{{
    {"/assets/app.js", "js", 2},
    {"/index.html", "html", 4},
}};

// Makes a fresh but equal set on each call, so a test can hand one over and compare the result
// with another.
FrontEndAssets sample_assets() { return FrontEndAssets(kFiles, {"'sha256-abc='"}); }

// Runs the builder directly on the calling thread, without the start-up thread. The context is
// moved out of the result to hand it over whole.
ApplicationContext build(FrontEndAssets assets = sample_assets()) {
    auto context = orvix_lib::run::inner(std::move(assets));
    EXPECT_TRUE(context.has_value()) << context.error();
    return std::move(*context);
}

// Checks that the configuration, package identity, icon and permissions all reached the context.
// The counts of 17 catalogues and 109 commands are also asserted in the permission tests, so a
// change to either must be made in both places.
TEST(ShellContext, HoldsWhatTheShellReads) {
    const auto context = build();
    ASSERT_EQ(context.config.windows.size(), 1u);
    EXPECT_EQ(context.config.windows[0].label, "main");
    EXPECT_EQ(context.package_info.version.text(), "1.0.2");
    EXPECT_EQ(context.package_info.product_name, "Orvix");
    ASSERT_TRUE(context.default_window_icon);
    EXPECT_EQ(context.default_window_icon->width, 32u);
    EXPECT_EQ(context.default_window_icon->height, 32u);
    EXPECT_EQ(context.default_window_icon->rgba.size(), 4096u);
    // The same address means the context refers to the built-in pixels and holds no copy of its
    // own.
    EXPECT_EQ(context.default_window_icon->rgba.data(), default_window_icon().rgba.data());
    EXPECT_FALSE(context.app_icon);
    EXPECT_EQ(context.authority.catalogues().size(), 17u);
    EXPECT_EQ(context.authority.grants().allowed_commands.size(), 109u);
}

// The assets are moved into the context, and looking a file up must still lead to the original
// table.
TEST(ShellContext, TakesTheFrontEndOverWhole) {
    const auto context = build();
    ASSERT_TRUE(context.assets);
    EXPECT_EQ(*context.assets, sample_assets());
    const auto* page = context.assets->get("/index.html");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->brotli.data(), kFiles[1].brotli.data()) << "the table stays in place";
    EXPECT_EQ(context.assets->get("/assets/app.js")->plain_size, 2u);
    // Lookup is by the exact path, leading slash included. "/" does not stand for the index page,
    // and neither a shortened name nor one past the end of the table finds a neighbour.
    for (const char* missing : {"/", "index.html", "/index.htm", "/zzz"}) {
        SCOPED_TRACE(missing);
        EXPECT_EQ(context.assets->get(missing), nullptr);
    }
    EXPECT_EQ(context.assets->csp_hashes(), std::vector<std::string>{"'sha256-abc='"});
    EXPECT_TRUE(context.assets->document_hashes().empty());
}

// Equality has to look at the contents, as the two contexts are separate objects. The second check
// drops a file and the hash, which shows that the comparison takes the front end into account.
TEST(ShellContext, BuildingTwiceGivesEqualContexts) {
    EXPECT_EQ(build(), build());
    EXPECT_FALSE(build() == build(FrontEndAssets(std::span(kFiles).first(1), {})));
}

// The builder passed in records facts about the thread it runs on, then does the real build, so
// the result can be compared with one made directly.
TEST(ShellContext, StartUpBuildsOnANamedThreadWithAnEightMebibyteStack) {
    struct Seen {
        std::string name;
        std::size_t stack = 0;
        bool other_thread = false;
    };
    // Static, because the builder below captures nothing and can only reach variables that need no
    // capture. The same goes for the copy of the caller's thread id.
    static Seen seen;
    const pthread_t caller = pthread_self();
    static pthread_t caller_copy;
    caller_copy = caller;
    const auto context = orvix_lib::run::create_context(sample_assets(), [](FrontEndAssets assets) {
        // Linux limits a thread name to 15 characters and a terminating zero. "create-context" has
        // 14, so it comes back uncut.
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        seen.name = name;
        pthread_attr_t attributes;
        // Reads the attributes of the running thread itself, so the size seen is the one really in
        // force. The attributes object has to be destroyed after use.
        pthread_getattr_np(pthread_self(), &attributes);
        pthread_attr_getstacksize(&attributes, &seen.stack);
        pthread_attr_destroy(&attributes);
        seen.other_thread = !pthread_equal(pthread_self(), caller_copy);
        return orvix_lib::run::inner(std::move(assets));
    });
    EXPECT_EQ(context, build());
    EXPECT_EQ(seen.name, "create-context");
    EXPECT_TRUE(seen.other_thread);
    // At least, not exactly, because the system may give a thread more stack than was asked for.
    EXPECT_GE(seen.stack, orvix_lib::run::kContextStackBytes);
}

TEST(ShellContext, ThreadThatCannotStartReportsTheSystemError) {
    bool ran = false;
    // No system gives a thread a stack of a pebibyte.
    const auto started = run_on_thread("too-big", std::size_t{1} << 50, [&] { ran = true; });
    ASSERT_FALSE(started.has_value());
    EXPECT_NE(started.error().find("os error"), std::string::npos) << started.error();
    EXPECT_FALSE(ran);
}

using ShellContextDeathTest = testing::Test;

// The builder's failure must end the whole process, so it is run in a child. The threadsafe style
// starts the test program anew for that child instead of only forking, which matters because
// create_context starts a thread.
TEST_F(ShellContextDeathTest, FailingBuilderEndsTheProcessWithStatus101) {
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The pattern is anchored at both ends, so the error output must be this one line and nothing
    // else: a fixed prefix, then the builder's own error text.
    EXPECT_EXIT(orvix_lib::run::create_context(
                    sample_assets(),
                    [](FrontEndAssets) -> orvix_lib::Result<ApplicationContext> {
                        return orvix_lib::fail("package version: `1.0` is not of the form major.minor.patch");
                    }),
                testing::ExitedWithCode(101),
                "^creating the application context failed: package version: `1.0` is not of the form "
                "major.minor.patch\n$");
}

}  // namespace
