/*
 * Runs the real service binary as a child process and talks to it over HTTP and through the files
 * it writes. Starting forks the child with its output sent to a log, then polls that log for the
 * port, which becomes the base URL of the clients. Sign-in goes through the outbox folder: the new
 * mail gives a link token, which is exchanged for a bearer token. The child's process id is the
 * shared state: it must be reaped exactly once and forgotten afterwards. The remaining functions
 * cut tokens out of text and check replies.
 */
#include "support/service_process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <thread>

namespace orvix_test {

namespace {

// The set of mails at one moment, to be compared with a later one. Files with other extensions are
// left out, and a missing folder throws.
std::set<std::filesystem::path> outbox_files(const std::filesystem::path& outbox) {
    std::set<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(outbox))
        if (entry.path().extension() == ".eml") files.insert(entry.path());
    return files;
}

// Starts the built service with `args` (its binary's path comes first), writing to `log`.
pid_t spawn_service(std::vector<std::string> args, const std::filesystem::path& log) {
    // These pointers lead into the strings of `args`, which must stay unchanged until execv. The
    // list is built before the fork, so the child has no memory to allocate.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Emptied here, not only by the child: a restart must not read the last run's port.
    write_file(log, "");
    // The death signal set in the child follows the thread that forks: a service started on a
    // short-lived thread gets SIGTERM when that thread ends.
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // A test that dies (a failed assertion in a thread, a signal) takes its service with it.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Both output streams go to the log, so that the exceptions quoting it show error messages
        // too.
        dup2(fd, 1);
        dup2(fd, 2);
        execv(args.front().c_str(), argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied
        // from the test process, and the parent sees a child that ended with status 127.
        _exit(127);
    }
    return pid;
}

std::string service_binary() {
    const char* binary = std::getenv("ORVIX_SERVICE");
    if (!binary) throw std::runtime_error("ORVIX_SERVICE is not set (run the tests through ctest)");
    return binary;
}

// The port that a started service names on its first line, waited for a generous while; empty
// when the service ended first (`ended` then holds its wait status).
std::string wait_for_port(pid_t pid, const std::filesystem::path& log, std::optional<int>& ended) {
    // 2000 rounds with a pause of 5 ms make at least ten seconds.
    for (int i = 0; i < 2000; ++i) {
        const std::string text = read_file(log);
        if (auto port = text_after(text, "listening on http://127.0.0.1:", "0123456789"); !port.empty()) return port;
        // WNOHANG answers 0 while the child runs. Once it answers the pid, the child is reaped,
        // and the caller must neither signal nor wait for that pid again.
        if (int status = 0; waitpid(pid, &status, WNOHANG) == pid) {
            ended = status;
            return {};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Empty with `ended` unset means that the child still runs but named no port, so it is still
    // the caller's to stop.
    return {};
}

}  // namespace

ServiceProcess::ServiceProcess(std::vector<std::string> extra_args) : extra_args_(std::move(extra_args)) { start(); }

void ServiceProcess::start() {
    if (pid_ > 0) throw std::runtime_error("orvix-service is already running");
    // Cleared first, so that a failed start does not leave the address of the previous run.
    url_.clear();
    const auto log = dir_ / "service.log";
    std::vector<std::string> args{service_binary(), "--listen", "127.0.0.1:0", "--data-dir", data_dir().string()};
    args.insert(args.end(), extra_args_.begin(), extra_args_.end());
    pid_ = spawn_service(std::move(args), log);
    std::optional<int> ended;
    const std::string port = wait_for_port(pid_, log, ended);
    if (ended) {
        // wait_for_port() has already reaped the child; keeping the id would let stop() signal a
        // process that has since been given the same number.
        pid_ = -1;
        throw std::runtime_error("orvix-service ended at start: " + read_file(log));
    }
    if (port.empty()) throw std::runtime_error("orvix-service did not start: " + read_file(log));
    url_ = "http://127.0.0.1:" + port;
}

StartEnd start_and_stop(const std::vector<std::string>& args, const std::filesystem::path& log) {
    std::vector<std::string> command{service_binary(), "--listen", "127.0.0.1:0"};
    command.insert(command.end(), args.begin(), args.end());
    const pid_t pid = spawn_service(std::move(command), log);
    std::optional<int> ended;
    const bool listened = !wait_for_port(pid, log, ended).empty();
    // Without `ended` the child still runs, listening or not, so it is stopped and reaped before
    // anything is thrown.
    if (!ended) {
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
        if (!listened) throw std::runtime_error("orvix-service neither listened nor ended: " + read_file(log));
    }
    StartEnd end;
    // Stays empty when a signal ended the service or when it was stopped here.
    if (ended && WIFEXITED(*ended)) end.exit_status = WEXITSTATUS(*ended);
    end.ran = listened;
    end.output = read_file(log);
    return end;
}

ServiceProcess::~ServiceProcess() { stop(); }

// Blocks until the child has ended, and answers -1 at once when none is running, so a second call
// does no harm. Thaw a frozen service first unless `signal` is SIGKILL: a stopped process does not
// act on SIGTERM until it continues.
int ServiceProcess::stop(int signal) {
    if (pid_ <= 0) return -1;
    kill(pid_, signal);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The check matters: kill() with pid -1 would signal every process that the user may signal.
void ServiceProcess::freeze() {
    if (pid_ > 0) kill(pid_, SIGSTOP);
}

void ServiceProcess::thaw() {
    if (pid_ > 0) kill(pid_, SIGCONT);
}

httplib::Client ServiceProcess::client() const {
    httplib::Client client(url_);
    client.set_keep_alive(true);
    // Frames near the size limit take a while on a loaded machine or under sanitizers.
    client.set_read_timeout(std::chrono::seconds(120));
    client.set_write_timeout(std::chrono::seconds(120));
    return client;
}

// Finds the mail by comparing the outbox before and after the request, so two requests running at
// once on one service would upset the count.
std::string ServiceProcess::request_link_token(const std::string& email) {
    const auto outbox = data_dir() / "outbox";
    const auto before = outbox_files(outbox);
    auto res = client().Post("/auth/login", nlohmann::json{{"email", email}}.dump(), "application/json");
    if (!res || res->status != 200) throw std::runtime_error("login failed for " + email);
    std::vector<std::filesystem::path> added;
    for (const auto& file : outbox_files(outbox))
        if (!before.count(file)) added.push_back(file);
    if (added.size() != 1) throw std::runtime_error("expected one new mail in the outbox");
    const std::string mail = read_file(added.front());
    const std::string token = link_token_in(mail);
    if (token.empty()) throw std::runtime_error("no sign-in link in " + mail);
    return token;
}

// The link token from the mail only serves to obtain the bearer token, which the verify reply
// carries in its "token" field.
std::string ServiceProcess::sign_in(const std::string& email) {
    const std::string link_token = request_link_token(email);
    auto res = client().Post("/auth/verify", nlohmann::json{{"token", link_token}}.dump(), "application/json");
    if (!res || res->status != 200) throw std::runtime_error("verify failed for " + email);
    return nlohmann::json::parse(res->body).at("token").get<std::string>();
}

std::string text_after(const std::string& text, const std::string& marker, std::string_view allowed) {
    const auto at = text.find(marker);
    if (at == std::string::npos) return {};
    const auto start = at + marker.size();
    const auto end = text.find_first_not_of(allowed, start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The allowed characters are the base64url alphabet, so the token ends at the first space, line
// break or other sign.
std::string link_token_in(const std::string& mail) {
    return text_after(mail, "orvix://auth/auth/verify?token=",
                      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_");
}

httplib::Headers bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }

// Builds a new client for each call, so calls share no connection.
httplib::Result post_json(const ServiceProcess& service, const std::string& path, const std::string& body,
                          const httplib::Headers& headers) {
    return service.client().Post(path, headers, body, "application/json");
}

void expect_refusal(const httplib::Result& res, int status) {
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, status);
    // With exceptions off, a body that is not JSON becomes a discarded value, which fails the
    // object check below instead of throwing.
    const auto body = nlohmann::json::parse(res->body, nullptr, false);
    ASSERT_TRUE(body.is_object()) << res->body;
    ASSERT_TRUE(body.contains("error") && body["error"].is_string()) << res->body;
    EXPECT_FALSE(body["error"].get<std::string>().empty());
}

}  // namespace orvix_test
