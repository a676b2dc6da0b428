/*
 * Runs an application inside a private desktop and drives its page over WebDriver. The constructor
 * starts an X server, then a session bus, then the driver, in that order, because the driver's
 * environment must already hold the addresses of the first two. open starts the application in a
 * WebDriver session, whose id goes into the path of the later commands; these share one request
 * helper that turns failed answers into exceptions. Each helper process belongs to a Child, which
 * ends and reaps it on destruction, so a constructor that throws half-way still ends those already
 * started.
 */
#include "support/window_session.hpp"

#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "support/processes.hpp"

namespace orvix_test {

namespace {

using namespace std::chrono_literals;

bool on_path(const char* program) {
    const std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// Binds a loopback socket to port 0, which makes the kernel pick a free port, and reads the choice
// back with getsockname. The socket is closed before returning so that the driver can bind the
// same number.
int free_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    close(fd);
    return ntohs(address.sin_port);
}

// Reads one line that a child writes to the pipe's other end (Xvfb's display, the bus address).
std::string read_line(int fd, std::chrono::seconds limit) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // A blocking read could outlast the deadline when the helper stays silent; non-blocking reads
    // return at once and the loop naps 10 ms between tries.
    fcntl(fd, F_SETFL, O_NONBLOCK);
    while (std::chrono::steady_clock::now() < deadline) {
        // One byte at a time, so nothing after the newline is taken from the pipe.
        char c;
        const auto got = ::read(fd, &c, 1);
        if (got == 1) {
            if (c == '\n') return line;
            line += c;
        } else {
            std::this_thread::sleep_for(10ms);
        }
    }
    throw std::runtime_error("no answer from a helper process");
}

}  // namespace

Child::Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
             const std::filesystem::path& log) {
    pid_ = fork();
    // The parent leaves here, and so does a failed fork: pid_ is then -1, which the destructor
    // takes as nothing to end. The code below runs in the child alone.
    if (pid_ != 0) return;
    // Added on top of the inherited environment, replacing variables of the same name.
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    if (!log.empty()) {
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        dup2(fd, 1);
        dup2(fd, 2);
    }
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    // A process group of its own, numbered like the child, lets the destructor signal the child
    // together with the processes it starts.
    setpgid(0, 0);
    execvp(args[0], args.data());
    // Reached only when execvp fails, e.g. for a program that is not on PATH; 127 is the shell's
    // status for that. _exit skips the exit handlers and stream buffers copied from the parent.
    _exit(127);
}

// Signals both the group and the process itself, since the child may not have reached its setpgid
// yet and the group would then not exist. It gets three seconds to end before SIGKILL, after which
// the blocking waitpid reaps it.
Child::~Child() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGTERM);
    ::kill(pid_, SIGTERM);
    if (!wait(3)) {
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

Child::Child(Child&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
// The swap hands this object's former process to `other`; when that is a temporary, as in the
// WindowSession constructor, the former process ends with it.
Child& Child::operator=(Child&& other) noexcept {
    std::swap(pid_, other.pid_);
    return *this;
}

std::optional<int> Child::wait(double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (true) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // Once reaped, the number may be given to another process, so it is forgotten and the
            // destructor sends no signal to it.
            pid_ = -1;
            // A signal is reported as a shell does: SIGTERM (15) gives 128 + 15 = 143.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(20ms);
    }
}

std::optional<std::string> WindowSession::unavailable() {
    if (!on_path("Xvfb")) return "Xvfb is not installed";
    if (!on_path("WebKitWebDriver")) return "WebKitWebDriver is not installed";
    if (!on_path("dbus-daemon")) return "dbus-daemon is not installed";
    return std::nullopt;
}

std::filesystem::path artifact_dir() {
    const char* dir = std::getenv("ORVIX_TEST_ARTIFACTS");
    // An empty variable counts as unset. The fallback lies under the current working directory.
    std::filesystem::path path = dir && *dir ? dir : std::filesystem::current_path() / "test-artifacts";
    std::filesystem::create_directories(path);
    return path;
}

WindowSession::WindowSession(std::map<std::string, std::string> env) : env_(std::move(env)) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe");
    // Xvfb picks a free display number itself and writes it to the inherited descriptor, so test
    // programs running side by side do not collide. An answer of 99 becomes the display ":99".
    xvfb_ = Child({"Xvfb", "-displayfd", std::to_string(pipe_fds[1]), "-screen", "0", "1600x900x24", "-nolisten", "tcp"},
                  {});
    ::close(pipe_fds[1]);
    display_ = ":" + read_line(pipe_fds[0], std::chrono::seconds(20));
    ::close(pipe_fds[0]);

    if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe");
    bus_daemon_ = Child({"dbus-daemon", "--session", "--nofork", "--print-address=" + std::to_string(pipe_fds[1])}, {});
    ::close(pipe_fds[1]);
    bus_ = read_line(pipe_fds[0], std::chrono::seconds(20));
    ::close(pipe_fds[0]);

    port_ = free_port();
    // The application inherits the driver's environment, so app_env needs display_ and bus_ filled
    // in by now.
    driver_ = Child({"WebKitWebDriver", "--port=" + std::to_string(port_)}, app_env(),
                    artifact_dir() / "webdriver.log");
    httplib::Client client("127.0.0.1", port_);
    // The pauses alone add up to 500 x 20 ms = 10 s before giving up; a refused connection just
    // means that the driver is not listening yet.
    for (int i = 0; i < 500; ++i) {
        if (auto answer = client.Get("/status"); answer && answer->status == 200) return;
        std::this_thread::sleep_for(20ms);
    }
    throw std::runtime_error("WebKitWebDriver did not start");
}

WindowSession::~WindowSession() {
    // Closing the session can throw when the driver is gone, and an exception must not leave a
    // destructor. The members are destroyed afterwards in reverse order: driver, bus, then
    // display.
    try {
        close();
    } catch (...) {
    }
}

std::optional<pid_t> WindowSession::app_pid() const {
    // The driver starts the application as its one child.
    const auto children = child_processes(driver_.pid());
    if (children.empty()) return std::nullopt;
    return children.front();
}

std::map<std::string, std::string> WindowSession::app_env() const {
    // Works on a copy of the caller's variables; the settings below win over entries of the same
    // name.
    auto env = env_;
    env.insert_or_assign("DISPLAY", display_);
    env.insert_or_assign("DBUS_SESSION_BUS_ADDRESS", bus_);
    env.insert_or_assign("GDK_BACKEND", "x11");
    env.insert_or_assign("WEBKIT_DISABLE_COMPOSITING_MODE", "1");
    env.insert_or_assign("NO_AT_BRIDGE", "1");
    return env;
}

// Sends one WebDriver command and unwraps the "value" member of its answer. Methods other than GET
// and DELETE go out as POST, with "{}" for a null body. No answer within the time-out, or a status
// other than 200, throws std::runtime_error, which answers() relies on.
nlohmann::json WindowSession::request(const std::string& method, const std::string& path, const nlohmann::json& body,
                                      int timeout_seconds) {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(timeout_seconds, 0);
    httplib::Result answer = method == "GET"      ? client.Get(path)
                             : method == "DELETE" ? client.Delete(path)
                                                  : client.Post(path, body.is_null() ? "{}" : body.dump(), "application/json");
    if (!answer) throw std::runtime_error("WebDriver did not answer " + path);
    // Parsing without exceptions lets a non-JSON error body reach the status check, which reports
    // it as it came.
    auto reply = nlohmann::json::parse(answer->body, nullptr, false);
    if (answer->status != 200) throw std::runtime_error("WebDriver " + path + ": " + answer->body);
    return reply.is_object() && reply.contains("value") ? reply["value"] : reply;
}

void WindowSession::open(const std::filesystem::path& app, int start_seconds) {
    const nlohmann::json capabilities = {
        {"capabilities",
         {{"alwaysMatch",
           {{"webkitgtk:browserOptions", {{"binary", app.string()}, {"args", nlohmann::json::array({"--automation"})}}},
            {"timeouts", {{"script", kScriptSeconds * 1000}}}}}}}};
    // The read time-out is start_seconds because the driver answers only after the application has
    // started. The poll below gets the same span again for the page.
    session_ = request("POST", "/session", capabilities, start_seconds)["sessionId"].get<std::string>();
    // The page is ready once its document has loaded.
    if (!poll("document.readyState === 'complete' && location.href", start_seconds))
        throw std::runtime_error("the page did not load");
}

void WindowSession::close() {
    if (session_.empty()) return;
    // session_ is emptied before the request goes out, so if the request throws, the destructor
    // does not try to close the session a second time.
    request("DELETE", "/session/" + std::exchange(session_, {}));
}

bool WindowSession::answers() {
    if (session_.empty()) return false;
    try {
        request("GET", "/session/" + session_ + "/window");
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

void WindowSession::navigate(const std::string& url) {
    request("POST", "/session/" + session_ + "/url", {{"url", url}});
}

nlohmann::json WindowSession::execute(const std::string& script, nlohmann::json args) {
    return request("POST", "/session/" + session_ + "/execute/sync", {{"script", script}, {"args", std::move(args)}});
}

nlohmann::json WindowSession::execute_async(const std::string& script, nlohmann::json args) {
    // WebDriver ends a script that runs out of its time with an error of its own; this side waits a
    // little longer, so that the error is the one reported.
    return request("POST", "/session/" + session_ + "/execute/async", {{"script", script}, {"args", std::move(args)}},
                   kScriptSeconds + 30);
}

std::optional<nlohmann::json> WindowSession::poll(const std::string& expression, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (true) {
        auto value = execute("return (" + expression + ");");
        // Compared one by one because JSON values of different types are unequal: false is not 0
        // here. Empty arrays and objects count as truthy, as in JavaScript.
        if (!value.is_null() && value != false && value != 0 && value != "") return value;
        // Checked after the look, so the expression is evaluated at least once even with `seconds`
        // at 0. A script error is not retried: execute throws it to the caller.
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(50ms);
    }
}

nlohmann::json WindowSession::invoke(const std::string& command, nlohmann::json args) {
    // The driver appends its callback to the two arguments, so the script sees [command, args,
    // done]. A rejected promise also calls done, with {thrown: ...}; otherwise the script would
    // hang until its time-out.
    return execute_async(
        "const done = arguments[arguments.length - 1];"
        "window.webkit.messageHandlers.invoke.postMessage({cmd: arguments[0], args: arguments[1]})"
        "  .then(done, (e) => done({thrown: String(e)}));",
        {command, std::move(args)});
}

std::optional<std::string> WindowSession::find(const std::string& xpath) {
    // The plural "elements" command answers an empty list when nothing matches, where the singular
    // one answers an error that request would throw.
    const auto found = request("POST", "/session/" + session_ + "/elements", {{"using", "xpath"}, {"value", xpath}});
    if (!found.is_array() || found.empty()) return std::nullopt;
    // An element reference is an object with one member whose name WebDriver fixes.
    return found.front().begin().value().get<std::string>();
}

void WindowSession::click(const std::string& element) {
    request("POST", "/session/" + session_ + "/element/" + element + "/click");
}

void WindowSession::type(const std::string& element, const std::string& text) {
    request("POST", "/session/" + session_ + "/element/" + element + "/value", {{"text", text}});
}

nlohmann::json WindowSession::attribute(const std::string& element, const std::string& name) {
    return request("GET", "/session/" + session_ + "/element/" + element + "/attribute/" + name);
}

nlohmann::json WindowSession::window_rect() { return request("GET", "/session/" + session_ + "/window/rect"); }

nlohmann::json WindowSession::set_window_rect(int width, int height) {
    return request("POST", "/session/" + session_ + "/window/rect", {{"width", width}, {"height", height}});
}

void WindowSession::screenshot(const std::string& name) {
    const auto file = artifact_dir() / (name + ".png");
    const std::string command = "DISPLAY=" + display_ + " import -window root '" + file.string() + "' 2>/dev/null";
    // The exit status is not looked at, so a failed capture does not fail the test.
    std::system(command.c_str());
}

}  // namespace orvix_test
