#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace orvix_test {

// A child process, ended (SIGTERM, then SIGKILL) and reaped with the object.
class Child {
public:
    Child() = default;
    Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
          const std::filesystem::path& log = {});
    ~Child();
    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;

    pid_t pid() const { return pid_; }
    // Waits for the process to end by itself; its exit status, or none if it was still running
    // after `seconds`.
    std::optional<int> wait(double seconds);

private:
    pid_t pid_ = -1;
};

// A private X display (Xvfb) and session bus for one test program, and WebKitWebDriver running
// inside them. Each test opens a WebDriver session, which starts the application with
// --automation and hands its main view to the session.
class WindowSession {
public:
    // None (with the reason) when this machine cannot show a window: no Xvfb or no driver.
    static std::optional<std::string> unavailable();

    // `env` joins the environment that the driver and the application run in (a HOME of their own,
    // XDG folders, PATH).
    explicit WindowSession(std::map<std::string, std::string> env = {});
    ~WindowSession();

    // Starts the application in a new WebDriver session and waits for its page's script.
    // `start_seconds` bounds the wait for its window (a program started by a build script takes
    // as long as the build).
    void open(const std::filesystem::path& app, int start_seconds = 60);
    void close();
    // Whether the session's window is still there: WebDriver deletes a session whose program
    // crashed or hung.
    bool answers();

    // How long WebDriver lets a script run: an async script that waits in the page for an event
    // ends when the event comes, so this bounds only a page that never gets there, on a machine
    // that may be loaded many times over.
    static constexpr int kScriptSeconds = 120;

    // Runs a script in the page; `async` scripts finish by calling arguments[arguments.length-1].
    nlohmann::json execute(const std::string& script, nlohmann::json args = nlohmann::json::array());
    nlohmann::json execute_async(const std::string& script, nlohmann::json args = nlohmann::json::array());
    // Loads another document into the window through WebDriver, which answers once it has loaded.
    // A script that sets location.href instead can lose its own answer to the unload it starts.
    void navigate(const std::string& url);
    // Evaluates a script expression in the page until it is truthy (not null, false, 0 or ""), and
    // answers that value; none once `seconds` have passed. Each look is a short script, so the wait
    // is bounded by the caller's deadline and not by WebDriver's script time-out, which a busy
    // machine can pass while the page still gets there.
    std::optional<nlohmann::json> poll(const std::string& expression, double seconds);
    // Calls the page's bridge and answers its envelope {ok, value|error}.
    nlohmann::json invoke(const std::string& command, nlohmann::json args = nlohmann::json::object());

    // WebDriver's own element commands: real pointer and key events, as a person makes them.
    // find answers the element's reference, or none when nothing matches.
    std::optional<std::string> find(const std::string& xpath);
    void click(const std::string& element);
    void type(const std::string& element, const std::string& text);
    // An attribute's value, or null when the element has none.
    nlohmann::json attribute(const std::string& element, const std::string& name);

    nlohmann::json window_rect();
    nlohmann::json set_window_rect(int width, int height);

    // A picture of the whole display, kept as a test artifact.
    void screenshot(const std::string& name);

    // The application that the driver started for the session, while it runs.
    std::optional<pid_t> app_pid() const;

    const std::string& display() const { return display_; }
    const std::string& bus() const { return bus_; }
    // The environment that the application runs in (display, session bus, data folders).
    std::map<std::string, std::string> app_env() const;

private:
    nlohmann::json request(const std::string& method, const std::string& path, const nlohmann::json& body = nullptr,
                           int timeout_seconds = 60);

    Child xvfb_;
    Child bus_daemon_;
    Child driver_;
    std::map<std::string, std::string> env_;
    std::string display_;
    std::string bus_;
    int port_ = 0;
    std::string session_;
};

// Where screenshots go: $ORVIX_TEST_ARTIFACTS, else <build>/test-artifacts.
std::filesystem::path artifact_dir();

}  // namespace orvix_test
