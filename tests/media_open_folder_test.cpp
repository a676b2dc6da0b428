// open_folder through the dispatcher, and the desktop's opener that the shell opens URLs with,
// with a stand-in xdg-open on PATH.
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "media/desktop_opener.hpp"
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

// xdg-open's exit status is its verdict: 3 when no tool can open the target, 4 when opening failed.
TEST(DesktopOpener, TheOpenersVerdictDecides) {
    orvix_test::TempDir dir;
    const auto received = dir / "received";
    const std::string path = (dir / "bin").string();
    orvix_test::ScopedEnv env("PATH", path.c_str());
    struct Case {
        const char* what;
        std::string then;  // what the stand-in does after noting its arguments
        std::string error;  // empty: success
    };
    const Case cases[] = {
        {"handed over", "exit 0", ""},
        {"no tool for it", "exit 3", "xdg-open exited with status 3"},
        {"opening failed", "exit 4", "xdg-open exited with status 4"},
        {"ended by a signal", "kill -9 $$", "xdg-open was ended by signal 9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        orvix_test::write_script(dir / "bin" / "xdg-open", "printf '%s\\n' \"$#\" \"$@\" > '" + received.string() +
                                                                "'\n" + c.then);
        const std::string url = "https://shop.example/checkout?session=a b&c='d'";
        const auto opened = orvix_lib::media::open_with_desktop(url);
        EXPECT_EQ(opened ? std::string() : opened.error(), c.error);
        EXPECT_EQ(orvix_test::read_file(received), "1\n" + url + "\n");
    }
    std::filesystem::remove(dir / "bin" / "xdg-open");
    EXPECT_EQ(orvix_lib::media::open_with_desktop("https://a.example").error(), "No such file or directory");
}

// An opener that stays in the foreground while the browser runs has found something to open: the
// answer comes without waiting for it to end, and it is collected when it does end.
TEST(DesktopOpener, AnOpenerStillRunningAfterTheGracePeriodSucceeds) {
    orvix_test::TempDir dir;
    const auto release = dir / "release";
    ASSERT_EQ(::mkfifo(release.c_str(), 0600), 0);
    const auto pid_file = dir / "pid";
    // It runs until the test releases it, which is only after the answer.
    orvix_test::write_script(dir / "bin" / "xdg-open",
                             "echo $$ > '" + pid_file.string() + "'\nread line < '" + release.string() + "'");
    const std::string path = (dir / "bin").string();
    orvix_test::ScopedEnv env("PATH", path.c_str());

    const auto opened = orvix_lib::media::open_with_desktop("https://a.example", std::chrono::milliseconds(200));
    EXPECT_TRUE(opened) << opened.error();

    // The FIFO opens for writing once the opener waits on it, after it wrote its process id.
    int writer = -1;
    for (int i = 0; i < 500 && writer < 0; ++i) {
        writer = ::open(release.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer < 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_GE(writer, 0) << "the opener never waited for its release";
    const std::string pid = orvix_test::read_file(pid_file);
    ASSERT_EQ(::write(writer, "\n", 1), 1);
    ::close(writer);
    // A child that ended but was not collected stays in /proc as a zombie.
    const auto entry = "/proc/" + pid.substr(0, pid.find('\n'));
    for (int i = 0; i < 500 && std::filesystem::exists(entry); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(std::filesystem::exists(entry)) << "the opener was never collected";
}

}  // namespace
