/*
 * Runs commands for tests in two ways: inside the test process through the dispatcher, or in a
 * child process whose output and exit code are collected. In process, the dispatcher's callback
 * fulfils a promise, and the blocking call just waits on its future. For a child, the parent
 * drains two pipes to their end before it reaps the process.
 */
#include "support/harness.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <future>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace orvix_test {

std::string Answer::error() const {
    auto value = json();
    // JSON that is not a string is returned as its raw text.
    return value.is_string() ? value.get<std::string>() : text;
}

Harness::Harness(orvix_lib::Settings settings) : dispatcher(state, std::move(settings), pool) {}

Answer Harness::call(const std::string& name, const std::string& args_json) { return start(name, args_json).get(); }

std::future<Answer> Harness::start(const std::string& name, const std::string& args_json) {
    // Shared ownership keeps the promise alive for a callback that runs after this function has
    // returned.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    const bool handled = dispatcher.dispatch_command(name, args_json, [promise](bool resolved, std::string text) {
        promise->set_value({resolved, std::move(text)});
    });
    // A promise takes one value only, so this relies on a refused command never calling back.
    if (!handled) promise->set_value({false, nlohmann::json(orvix_lib::commands::command_not_found(name)).dump()});
    return future;
}

namespace {

std::string read_all(int fd) {
    std::string out;
    std::array<char, 65536> buffer;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        // Stops at end of file or on an error, keeping what was read.
        if (n <= 0) break;
        out.append(buffer.data(), static_cast<size_t>(n));
    }
    return out;
}

}  // namespace

ProcessResult run_invoke(const std::vector<std::string>& args) {
    const char* tool = std::getenv("ORVIX_INVOKE");
    if (!tool) throw std::runtime_error("ORVIX_INVOKE is not set (run the tests through ctest)");
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(tool));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]);
        close(err[0]);
        execv(tool, argv.data());
        // Reached only if `execv` fails; `_exit` skips the exit handlers copied from the parent.
        _exit(127);
    }
    // While the parent held these write ends open, its reads would never see end of file.
    close(out[1]);
    close(err[1]);
    // stderr is small; read stdout fully first, then stderr.
    ProcessResult result;
    result.out = read_all(out[0]);
    result.err = read_all(err[0]);
    close(out[0]);
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal has no exit status and reports -1.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace orvix_test
