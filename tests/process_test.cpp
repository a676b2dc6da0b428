// Child processes: argument vectors without a shell, captured output, exit status, start failures.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/media_fixtures.hpp"
#include "support/temp_dir.hpp"
#include "util/process.hpp"

using orvix_lib::util::run_process;

namespace {

// A non-zero exit is still a value here: the result's error is kept for programs that could not be
// started. "to err" has no final newline, so the capture must not depend on complete lines.
TEST(Process, CapturesBothStreamsAndTheExitCode) {
    auto run = run_process("/bin/sh", {"-c", "printf 'to out\\n'; printf 'to err' >&2; exit 3"});
    ASSERT_TRUE(run.has_value()) << run.error();
    EXPECT_EQ(run->out, "to out\n");
    EXPECT_EQ(run->err, "to err");
    EXPECT_EQ(run->exit_code, 3);
    EXPECT_FALSE(run->succeeded());
}

// printf reuses its format for each remaining argument, so a bar closes every one; the empty text
// shows as the "||" after 'q'.
TEST(Process, ArgumentsReachTheProgramVerbatim) {
    // No shell reads them: spaces, quotes, globs, separators and empty texts stay as they are.
    auto run = run_process("printf", {"%s|", "a b", "$HOME", "*", "; rm -rf /", "'q'", "", "-n"});
    ASSERT_TRUE(run.has_value()) << run.error();
    EXPECT_EQ(run->out, "a b|$HOME|*|; rm -rf /|'q'||-n|");
    EXPECT_TRUE(run->succeeded());
}

// cat without arguments copies its input until end of file, so empty output with exit code 0 means
// that it met the end at once.
TEST(Process, StandardInputIsEmpty) {
    auto run = run_process("cat", {});
    ASSERT_TRUE(run.has_value()) << run.error();
    EXPECT_EQ(run->out, "");
    EXPECT_EQ(run->exit_code, 0);
}

TEST(Process, LargeOutputOnBothStreamsDoesNotStall) {
    // Far beyond a pipe's buffer on each stream, written in the order that would block a reader
    // that drained one stream before the other.
    auto run = run_process("/bin/sh", {"-c", "head -c 3000000 /dev/zero >&2; head -c 2000000 /dev/zero"});
    ASSERT_TRUE(run.has_value()) << run.error();
    EXPECT_EQ(run->err.size(), 3000000u);
    EXPECT_EQ(run->out.size(), 2000000u);
}

TEST(Process, EndedBySignalHasNoExitCode) {
    // $$ is the shell's own process id, so the shell kills itself: it did start, hence a value,
    // but it never exited with a code.
    auto run = run_process("/bin/sh", {"-c", "kill -9 $$"});
    ASSERT_TRUE(run.has_value()) << run.error();
    EXPECT_FALSE(run->exit_code.has_value());
    EXPECT_FALSE(run->succeeded());
}

TEST(Process, StartFailuresGiveTheSystemText) {
    orvix_test::TempDir dir;
    orvix_test::write_script(dir / "not-executable", "exit 0", 0644);
    orvix_test::write_script(dir / "bad-interpreter", "", 0755);
    // The first write makes the file executable, this one names a missing interpreter. The system
    // then reports "No such file or directory" although the script itself exists.
    orvix_test::write_file(dir / "bad-interpreter", "#!/nonexistent/interpreter\n");

    struct Case {
        const char* what;
        std::string program;
        const char* error;
    };
    const Case cases[] = {
        {"missing path", (dir / "absent").string(), "No such file or directory"},
        {"bare name on no PATH entry", "orvix-no-such-program", "No such file or directory"},
        {"no execute bit", (dir / "not-executable").string(), "Permission denied"},
        {"interpreter missing", (dir / "bad-interpreter").string(), "No such file or directory"},
        {"a folder", dir.str(), "Permission denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto run = run_process(c.program, {});
        ASSERT_FALSE(run.has_value());
        EXPECT_EQ(run.error(), c.error);
        // A detached start must report a failed start too; only the failure is checked here, not
        // its text.
        EXPECT_FALSE(orvix_lib::util::start_detached(c.program, {}).has_value());
    }
}

TEST(Process, ChildInheritsNoDescriptorsAndNoIgnoredSignals) {
    // A descriptor without close-on-exec, and SIGPIPE ignored, as a GUI toolkit might leave them.
    const int leaked = ::open("/dev/null", O_RDONLY);
    // Descriptors 0 to 2 are the standard streams, which the child has anyway, so a lower number
    // would prove nothing in the listing.
    ASSERT_GE(leaked, 3);
    auto* old_handler = std::signal(SIGPIPE, SIG_IGN);

    // $$ stays the shell's id inside ls and grep, so both inspect the process that run_process
    // started. An ignored signal stays ignored across exec, unlike one with a handler.
    auto run = run_process("/bin/sh", {"-c", "ls /proc/$$/fd; grep SigIgn /proc/$$/status"});
    // Restored before the assertions, because a failing ASSERT leaves the function at once.
    std::signal(SIGPIPE, old_handler);
    ::close(leaked);

    ASSERT_TRUE(run.has_value()) << run.error();
    EXPECT_EQ(run->out.find(std::to_string(leaked) + "\n"), std::string::npos) << run->out;
    const auto mask_at = run->out.find("SigIgn:");
    ASSERT_NE(mask_at, std::string::npos);
    // 7 is the length of "SigIgn:"; stoull skips the blank after it and reads the mask as
    // hexadecimal.
    const unsigned long long ignored = std::stoull(run->out.substr(mask_at + 7), nullptr, 16);
    // Signal n is bit n - 1 of the mask: SIGPIPE is 13 on Linux, so a mask of 1000 (hex) would
    // mean it is ignored.
    EXPECT_EQ(ignored & (1ULL << (SIGPIPE - 1)), 0u) << run->out;
}

TEST(Process, DetachedStartRunsTheProgram) {
    orvix_test::TempDir dir;
    const auto fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // After sh -c and its command, the next argument becomes $0 and the one after it $1: the
    // FIFO's path and "hello".
    ASSERT_TRUE(orvix_lib::util::start_detached("/bin/sh", {"-c", "printf '%s' \"$1\" > \"$0\"", fifo.string(),
                                                            "hello"}).has_value());
    // Opening the FIFO waits for the program's write; no clock is involved.
    EXPECT_EQ(orvix_test::read_file(fifo), "hello");
}

TEST(Process, PathArgumentNeverReadsAsAnOption) {
    struct Case {
        const char* path;
        const char* argument;
    };
    // Only a dash in first place gets "./" in front, even when it stands alone. The empty path
    // stays empty, since "./" would name the current folder.
    const Case cases[] = {
        {"-i", "./-i"},
        {"--help/clip.mp4", "./--help/clip.mp4"},
        {"-", "./-"},
        {"/abs/-x", "/abs/-x"},
        {"clip-a.mp4", "clip-a.mp4"},
        {"", ""},
        {" -x", " -x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(orvix_lib::util::path_argument(c.path), c.argument);
    }
}

}  // namespace
