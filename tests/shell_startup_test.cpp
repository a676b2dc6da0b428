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

}  // namespace
