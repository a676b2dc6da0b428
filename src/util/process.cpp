#include "util/process.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <future>
#include <memory>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "util/handle.hpp"
#include "util/os_error.hpp"
#include "util/unique_fd.hpp"

extern char** environ;

namespace orvix_lib::util {

namespace {

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

Result<Pipe> make_pipe() {
    int fds[2];
    // Close-on-exec, so that a child started meanwhile by another thread never holds our write
    // end open (the reader would then wait for an end of file that never comes).
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail(last_os_error_text());
    return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

using FileActions =
    InPlace<posix_spawn_file_actions_t, posix_spawn_file_actions_init, posix_spawn_file_actions_destroy>;
using SpawnAttributes = InPlace<posix_spawnattr_t, posix_spawnattr_init, posix_spawnattr_destroy>;

// A child starts with the default signal handling and an empty mask, whatever this process (or
// the thread that starts it) has changed, so that e.g. an ignored SIGPIPE is not inherited.
void start_with_default_signals(posix_spawnattr_t* attributes) {
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigset_t empty;
    sigemptyset(&empty);
    posix_spawnattr_setsigdefault(attributes, &defaults);
    posix_spawnattr_setsigmask(attributes, &empty);
    posix_spawnattr_setflags(attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
}

Result<pid_t> spawn(const std::string& program, const std::vector<std::string>& args, FileActions& actions) {
    // Whatever else this process has open stays out of the child.
    posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);

    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    SpawnAttributes attributes;
    start_with_default_signals(attributes.get());
    pid_t pid = 0;
    const int error = posix_spawnp(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(), environ);
    if (error != 0) return fail(os_error_text(error));
    return pid;
}

int wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

}  // namespace

Result<ProcessOutput> run_process(const std::string& program, const std::vector<std::string>& args) {
    auto out_pipe = make_pipe();
    if (!out_pipe) return fail(out_pipe.error());
    auto err_pipe = make_pipe();
    if (!err_pipe) return fail(err_pipe.error());

    FileActions actions;
    posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(actions.get(), out_pipe->write.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(actions.get(), err_pipe->write.get(), STDERR_FILENO);

    auto pid = spawn(program, args, actions);
    if (!pid) return fail(pid.error());
    out_pipe->write.reset();
    err_pipe->write.reset();

    ProcessOutput output;
    read_both_to_end(out_pipe->read.get(), err_pipe->read.get(), output.out, output.err);
    const int status = wait_for(*pid);
    if (WIFEXITED(status)) output.exit_code = WEXITSTATUS(status);
    return output;
}

Result<void> start_detached(const std::string& program, const std::vector<std::string>& args) {
    auto started = start_watched(program, args, std::chrono::milliseconds(0));
    if (!started) return fail(started.error());
    return {};
}

Result<std::optional<ProcessEnd>> start_watched(const std::string& program, const std::vector<std::string>& args,
                                                std::chrono::milliseconds grace) {
    FileActions actions;
    auto pid = spawn(program, args, actions);
    if (!pid) return fail(pid.error());
    // The collecting thread outlives this call when the program does; it owns what it reports to.
    auto ended = std::make_shared<std::promise<ProcessEnd>>();
    auto verdict = ended->get_future();
    try {
        std::thread([child = *pid, ended] {
            const int status = wait_for(child);
            ended->set_value(WIFEXITED(status) ? ProcessEnd{WEXITSTATUS(status), 0}
                                               : ProcessEnd{std::nullopt, WIFSIGNALED(status) ? WTERMSIG(status) : 0});
        }).detach();
    } catch (const std::system_error&) {
        // The program runs all the same; without a thread to collect it, it stays a zombie until
        // this process ends, which is better than reporting a start that happened as a failure.
        return std::optional<ProcessEnd>();
    }
    if (grace.count() <= 0 || verdict.wait_for(grace) != std::future_status::ready) return std::optional<ProcessEnd>();
    return std::optional<ProcessEnd>(verdict.get());
}

std::string path_argument(std::string path) {
    if (path.starts_with('-')) path.insert(0, "./");
    return path;
}

void read_both_to_end(int out_fd, int err_fd, std::string& out, std::string& err) {
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* sinks[2] = {&out, &err};
    char buffer[65536];
    int open_count = 2;
    while (open_count > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                fds[i].fd = -1;  // poll skips negative descriptors
                --open_count;
            }
        }
    }
}

}  // namespace orvix_lib::util
