// The user's handler of orvix: links that scripts/run sets up (scripts/register-link-handler): a
// desktop entry in the user's own data folder naming the build's program, the default for the
// scheme; written once, and rewritten only when it names another checkout's program.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"
#include "util/process.hpp"

namespace {

namespace fs = std::filesystem;
using orvix_lib::util::ProcessOutput;
using orvix_lib::util::run_process;
using orvix_test::read_file;
using orvix_test::ScopedEnv;
using orvix_test::TempDir;
using orvix_test::write_file;

const std::string kIdentifier = "com.orvix.desktop";
const std::string kEntryName = "com.orvix.desktop.desktop";

// A person's home with nothing registered yet, apart from every system folder of applications.
class LinkHandler : public ::testing::Test {
protected:
    fs::path home() const { return dir_ / "home"; }
    fs::path entry() const { return home() / ".local/share/applications" / kEntryName; }
    fs::path mimeapps() const { return home() / ".config/mimeapps.list"; }

    // A checkout's built program: a stand-in that notes each argument it is started with.
    fs::path checkout_program(const std::string& checkout) {
        const auto program = dir_ / checkout / "build/orvix";
        fs::create_directories(program.parent_path());
        write_file(program, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$0.links\"; done\n");
        fs::permissions(program, fs::perms::owner_all);
        return program;
    }

    ProcessOutput register_handler(const fs::path& program, const std::string& identifier = kIdentifier) {
        const fs::path script = fs::path(std::getenv("ORVIX_SOURCE_DIR")) / "scripts/register-link-handler";
        auto run = run_process(script.string(), {program.string(), identifier});
        if (!run) throw std::runtime_error(run.error());
        return *run;
    }

    std::string sh(const std::string& command) {
        auto run = run_process("sh", {"-c", command});
        if (!run) throw std::runtime_error(run.error());
        EXPECT_TRUE(run->succeeded()) << command << ": " << run->err;
        return run->out;
    }

    // The links a stand-in program was started with, once the opener that starts it has returned.
    static std::string links_of(const fs::path& program) {
        const auto file = program.string() + ".links";
        return fs::exists(file) ? read_file(file) : std::string();
    }

    TempDir dir_;
    ScopedEnv home_{"HOME", home().c_str()};
    ScopedEnv data_home_{"XDG_DATA_HOME", nullptr};
    ScopedEnv config_home_{"XDG_CONFIG_HOME", nullptr};
    ScopedEnv data_dirs_{"XDG_DATA_DIRS", (dir_ / "system").c_str()};
    ScopedEnv config_dirs_{"XDG_CONFIG_DIRS", (dir_ / "system-config").c_str()};
    ScopedEnv desktop_{"XDG_CURRENT_DESKTOP", nullptr};
    ScopedEnv session_{"DESKTOP_SESSION", nullptr};
    // xdg-open hands links to scheme handlers only where there is a display; none is opened here.
    ScopedEnv display_{"DISPLAY", ":99"};
};

TEST_F(LinkHandler, MakesTheProgramTheUsersHandlerOfOrvixLinks) {
    fs::create_directories(home());
    const auto program = checkout_program("checkout");
    const auto run = register_handler(program);
    ASSERT_TRUE(run.succeeded()) << run.err;
    EXPECT_EQ(run.out, "orvix: links now open " + program.string() + " (registered in " + entry().string() + ")\n");

    EXPECT_EQ(sh("xdg-mime query default x-scheme-handler/orvix"), kEntryName + "\n");
    const auto text = read_file(entry());
    EXPECT_NE(text.find("\nExec=" + program.string() + " %U\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nMimeType=x-scheme-handler/orvix;\n"), std::string::npos) << text;
    // Opened through the desktop's opener, a link reaches the program.
    sh("xdg-open 'orvix://payment/payment-success'");
    EXPECT_EQ(links_of(program), "orvix://payment/payment-success\n");
}

TEST_F(LinkHandler, RegisteringAgainChangesNothing) {
    const auto program = checkout_program("checkout");
    ASSERT_TRUE(register_handler(program).succeeded());
    const auto entry_time = fs::last_write_time(entry());
    const auto entry_text = read_file(entry());
    const auto defaults = read_file(mimeapps());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

    const auto again = register_handler(program);
    ASSERT_TRUE(again.succeeded()) << again.err;
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(fs::last_write_time(entry()), entry_time);
    EXPECT_EQ(read_file(entry()), entry_text);
    EXPECT_EQ(read_file(mimeapps()), defaults);
}

TEST_F(LinkHandler, AnotherCheckoutTakesTheLinksOver) {
    const auto first = checkout_program("first checkout");
    const auto second = checkout_program("second");
    ASSERT_TRUE(register_handler(first).succeeded());
    const auto moved = register_handler(second);
    ASSERT_TRUE(moved.succeeded()) << moved.err;
    EXPECT_NE(moved.out.find("links now open " + second.string()), std::string::npos) << moved.out;

    EXPECT_EQ(sh("xdg-mime query default x-scheme-handler/orvix"), kEntryName + "\n");
    EXPECT_EQ(sh("grep -c '^x-scheme-handler/orvix=' '" + mimeapps().string() + "'"), "1\n");
    sh("xdg-open 'orvix://auth/auth/verify?token=abc'");
    EXPECT_EQ(links_of(second), "orvix://auth/auth/verify?token=abc\n");
    EXPECT_EQ(links_of(first), "");
}

TEST_F(LinkHandler, AProgramWhosePathNeedsQuotingStillGetsItsLinks) {
    // The characters that the desktop entry format reserves or escapes, in a folder name ("%" too,
    // but GIO looks for the program by the Exec line before it expands "%%", so it finds none).
    const auto program = checkout_program(R"(it's "my" $HOME `x` a\b folder)");
    ASSERT_TRUE(register_handler(program).succeeded());
    const auto text = read_file(entry());
    EXPECT_NE(text.find(R"(Exec="/)"), std::string::npos) << text;
    // GIO, which the desktops' openers and browsers use, reads the entry as the one path.
    sh("gio open 'orvix://payment/payment-cancel' 2>/dev/null");
    for (int i = 0; i < 100 && links_of(program).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(links_of(program), "orvix://payment/payment-cancel\n") << text;
}

TEST_F(LinkHandler, RefusesWhatCannotNameAnEntryOrAProgram) {
    const auto program = checkout_program("checkout");
    struct Case {
        std::string program;
        std::string identifier;
    };
    const Case cases[] = {
        {program.string(), "../../evil"},
        {program.string(), "com/orvix"},
        {program.string(), ".hidden"},
        {program.string(), ""},
        {"build/orvix", kIdentifier},
        {(dir_ / "missing/orvix").string(), kIdentifier},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program + " " + c.identifier);
        const auto run = register_handler(c.program, c.identifier);
        EXPECT_EQ(run.exit_code, 2);
        EXPECT_FALSE(fs::exists(home() / ".local")) << "something was written";
        EXPECT_FALSE(fs::exists(mimeapps()));
    }
}

}  // namespace
