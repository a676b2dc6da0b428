/*
 * Starts the program named by ORVIX_APP as a child process and checks how it ends when start-up
 * cannot go on: exit status 101 and one exact line on standard error. Each child runs without the
 * two display variables and writes its errors to a log in a temporary folder, which is read only
 * after the wait for the child.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/temp_dir.hpp"
#include "support/window_session.hpp"

namespace {

TEST(ShellStartup, WithoutAWindowSystemTheProgramStopsWithStatus101) {
    const char* app = std::getenv("ORVIX_APP");
    ASSERT_NE(app, nullptr);
    orvix_test::TempDir dir;
    const auto log = dir / "stderr.txt";
    orvix_test::Child child({"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", app}, {}, log);
    EXPECT_EQ(child.wait(60), 101);
    EXPECT_EQ(orvix_test::read_file(log), "error while running the application: cannot open the display\n");
}

TEST(ShellStartup, AnHttpClientThatCannotBeCreatedStopsWithStatus101) {
    const char* app = std::getenv("ORVIX_APP");
    const char* fault_lib = std::getenv("ORVIX_CURL_FAULT_LIB");
    ASSERT_NE(app, nullptr);
    ASSERT_NE(fault_lib, nullptr);
    // Options already set stay in front and the new one is joined with a colon, so "a=1" becomes
    // "a=1:verify_asan_link_order=0"; with none set the text just begins with the colon.
    const char* asan = std::getenv("ASAN_OPTIONS");
    // The preloaded library comes ahead of the sanitizer's runtime in the sanitizer build.
    const std::string asan_options = std::string(asan ? asan : "") + ":verify_asan_link_order=0";
    struct Case {
        const char* fault;
        const char* message;
    };
    const Case cases[] = {
        {"global", "The HTTP client cannot be created: curl_global_init failed: Failed initialization\n"},
        {"share", "The HTTP client cannot be created: curl_share_init failed\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        orvix_test::TempDir dir;
        const auto log = dir / "stderr.txt";
        // No display either: a start that went past the client would fail on that instead.
        orvix_test::Child child({"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", std::string("LD_PRELOAD=") + fault_lib,
                                 std::string("ORVIX_CURL_FAULT=") + c.fault, "ASAN_OPTIONS=" + asan_options, app},
                                {}, log);
        EXPECT_EQ(child.wait(60), 101);
        EXPECT_EQ(orvix_test::read_file(log), c.message);
    }
}

}  // namespace
