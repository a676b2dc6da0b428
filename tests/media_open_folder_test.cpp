// open_folder through the dispatcher, with a stand-in xdg-open on PATH.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support/harness.hpp"
#include "support/media_fixtures.hpp"

namespace {

TEST(OpenFolder, StartsXdgOpenWithThePathAsItsOnlyArgument) {
    orvix_test::TempDir dir;
    const auto fifo = dir / "args";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Writes its argument count and arguments into the FIFO; reading it waits for that write, so
    // the test needs no clock although the command does not wait for the program.
    orvix_test::write_script(dir / "bin" / "xdg-open", "printf '%s\\n' \"$#\" \"$@\" > '" + fifo.string() + "'");
    const std::string path = (dir / "bin").string();
    orvix_test::ScopedEnv env("PATH", path.c_str());

    struct Case {
        std::string path;
        std::string received;
    };
    const Case cases[] = {
        {"/home/user/clips/gen_transition_20260101T1200", "1\n/home/user/clips/gen_transition_20260101T1200\n"},
        {"/folder with spaces/and 'quotes' $HOME;", "1\n/folder with spaces/and 'quotes' $HOME;\n"},
        {"/does/not/exist", "1\n/does/not/exist\n"},
        {"--help", "1\n./--help\n"},
        {"-relative/folder", "1\n./-relative/folder\n"},
    };
    orvix_test::Harness harness;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto answer = harness.call("open_folder", nlohmann::json{{"path", c.path}});
        ASSERT_TRUE(answer.resolved) << answer.text;
        EXPECT_EQ(answer.text, "null");
        EXPECT_EQ(orvix_test::read_file(fifo), c.received);
    }
}

TEST(OpenFolder, ProgramMissingFromPath) {
    orvix_test::TempDir dir;
    orvix_test::ScopedEnv env("PATH", dir.str().c_str());
    orvix_test::Harness harness;
    EXPECT_EQ(harness.call("open_folder", std::string(R"({"path":"/tmp"})")).error(),
              "Failed to open folder: No such file or directory");
}

}  // namespace
