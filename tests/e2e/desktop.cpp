/*
 * Builds a home folder with its own browser entry, starts a display session and a keyring on it,
 * and then runs the application there through WebDriver. running_ records whether WebDriver is
 * expected to hold a live program, while the application's name on the session bus tells whether
 * the process has really let go. Stopping therefore has two parts: closing the WebDriver session
 * and waiting for the bus name to be free. A start before the name is free could reach the old
 * instance instead of becoming a new one.
 */
#include "desktop.hpp"

#include <fmt/core.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "support/temp_dir.hpp"
#include "support/x_windows.hpp"

namespace orvix_e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The order matters: the files come before the session whose environment points at them, and the
// keyring and the page come after it because both use it.
Desktop::Desktop(fs::path home, std::string app_identifier)
    : home_(std::move(home)), app_identifier_(std::move(app_identifier)) {
    for (const char* dir : {".local/share/applications", ".config", ".cache", ".run", "bin"})
        fs::create_directories(home_ / dir);
    // The XDG base directory rules require the runtime directory to be accessible to its owner
    // alone.
    fs::permissions(home_ / ".run", fs::perms::owner_all);
    // The system hands web links to its default browser; here that is a script that notes them.
    const auto browser = home_ / "bin/browser";
    // Appends one address to a line, which keeps the order for opened_urls(). The path stands in
    // single quotes in the script, so the home path must not contain one.
    orvix_test::write_file(browser, fmt::format("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '{}'\n",
                                                (home_ / "opened-urls").string()));
    fs::permissions(browser, fs::perms::owner_all);
    orvix_test::write_file(home_ / ".local/share/applications/e2e-browser.desktop",
                           fmt::format("[Desktop Entry]\nType=Application\nName=Browser stand-in\nExec={} %u\n"
                                       "MimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n",
                                       browser.string()));
    orvix_test::write_file(home_ / ".config/mimeapps.list",
                           "[Default Applications]\nx-scheme-handler/http=e2e-browser.desktop\n"
                           "x-scheme-handler/https=e2e-browser.desktop\n");
    session_ = std::make_unique<orvix_test::WindowSession>(std::map<std::string, std::string>{
        {"HOME", home_.string()},
        {"XDG_DATA_HOME", (home_ / ".local/share").string()},
        {"XDG_CONFIG_HOME", (home_ / ".config").string()},
        {"XDG_CACHE_HOME", (home_ / ".cache").string()},
        {"XDG_RUNTIME_DIR", (home_ / ".run").string()},
    });
    // The daemon reads the keyring's password from standard input; printf sends it without a line
    // break, which would otherwise become part of it.
    keyring_ = orvix_test::Child(
        {"sh", "-c", "printf e2e | exec gnome-keyring-daemon --foreground --unlock --components=secrets"},
        session_->app_env(), home_ / "keyring.log");
    page_ = std::make_unique<AppPage>(*session_);
}

// Members go in reverse order of declaration: the page first, then the keyring, then the session
// that both depend on. Keep that order in the class.
Desktop::~Desktop() = default;

void Desktop::start(const fs::path& app, int start_seconds) {
    // Noted before opening, so that restart() knows the program even when open throws; running_ is
    // set only once it has succeeded.
    app_ = app;
    session_->open(app, start_seconds);
    running_ = true;
}

bool Desktop::answers() { return running_ && session_->answers(); }

void Desktop::restart() {
    running_ = false;
    try {
        session_->close();
    } catch (const std::exception&) {
        // WebDriver deleted the session along with its program.
    }
    if (!left_bus(30)) {
        // Still there: it hangs.
        const auto owner = fmt::format(
            "DBUS_SESSION_BUS_ADDRESS='{}' dbus-send --session --print-reply --dest=org.freedesktop.DBus "
            "/org/freedesktop/DBus org.freedesktop.DBus.GetConnectionUnixProcessID string:{} 2>/dev/null",
            session_->bus(), app_identifier_);
        if (FILE* out = popen(owner.c_str(), "r")) {
            char line[256];
            // Only the reply's "uint32" line changes pid. It stays 0 when the name has no owner,
            // and the check below matters because kill with 0 would signal this process's own
            // group.
            pid_t pid = 0;
            while (std::fgets(line, sizeof line, out)) std::sscanf(line, " uint32 %d", &pid);
            pclose(out);
            if (pid > 0) ::kill(pid, SIGKILL);
        }
        // The name is freed only after the bus notices the lost connection, so a kill alone is not
        // enough to start again.
        wait_until_gone();
    }
    start(app_);
}

void Desktop::quit() {
    if (!running_) return;
    // Cleared before close, so if that throws, a second quit() does nothing and the caller can
    // still use wait_until_gone().
    running_ = false;
    session_->close();
    wait_until_gone();
}

void Desktop::close_window() {
    if (!orvix_test::close_window(session_->display(), "Orvix")) throw std::runtime_error("no window to close");
    // From here quit() does nothing; wait_until_ended() is what finishes this way of closing.
    running_ = false;
}

void Desktop::wait_until_ended() {
    // Deleting the session of a program still running would end it at once (WebDriver kills it).
    wait_until_gone();
    try {
        session_->close();
    } catch (const std::exception&) {
        // WebDriver deleted the session along with its program.
    }
}

void Desktop::wait_until_gone() {
    // A sanitizer build checks its heap for leaks on the way out, which takes a while on a busy machine.
    if (!left_bus(120)) throw std::runtime_error("the application did not quit");
}

// The pipeline's status is grep's, so only a clear "boolean false" counts as gone. A failed
// dbus-send counts as still there and is tried again until the deadline.
bool Desktop::left_bus(double seconds) {
    const auto command = fmt::format(
        "DBUS_SESSION_BUS_ADDRESS='{}' dbus-send --session --print-reply --dest=org.freedesktop.DBus "
        "/org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner string:{} | grep -q 'boolean false'",
        session_->bus(), app_identifier_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::system(command.c_str()) != 0) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

int Desktop::open_link(const fs::path& app, const std::string& link) {
    // Runs in the same environment, and so on the same bus, which is how the second launch can
    // find the first.
    orvix_test::Child second({app.string(), link}, session_->app_env());
    // Answers -1 when the wait of 30 s yields no exit status.
    return second.wait(30).value_or(-1);
}

std::vector<std::string> Desktop::opened_urls() const {
    std::vector<std::string> urls;
    // The file does not exist until the first link is opened; the stream then fails to open and
    // the list stays empty.
    std::ifstream in(home_ / "opened-urls");
    for (std::string line; std::getline(in, line);) urls.push_back(line);
    return urls;
}

// Must match the XDG_DATA_HOME given to the session in the constructor.
fs::path Desktop::app_data() const { return home_ / ".local/share" / app_identifier_; }

}  // namespace orvix_e2e
