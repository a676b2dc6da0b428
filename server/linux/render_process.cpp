#include "linux/render_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "util/os_error.hpp"
#include "util/process.hpp"
#include "util/unique_fd.hpp"

extern char** environ;

namespace orvix_service {

using orvix_lib::fail;
using orvix_lib::util::ProcessOutput;
using orvix_lib::util::UniqueFd;
using orvix_lib::util::last_os_error_text;
using orvix_lib::util::os_error_text;

namespace {

// The file that a program name stands for: itself when it holds a "/", else the first match on PATH.
std::string locate(const std::string& program) {
    if (program.find('/') != std::string::npos) return program;
    const char* path = std::getenv("PATH");
    std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        const auto colon = dirs.find(':');
        const std::string dir(dirs.substr(0, colon));
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (colon == std::string_view::npos) return {};
        dirs.remove_prefix(colon + 1);
    }
}

// In the child between fork and exec: only calls that are safe there.
[[noreturn]] void become(const char* file, char* const* argv, int out, int err, int report, pid_t parent) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have ended before the line above took effect.
    if (::getppid() != parent) ::_exit(127);
    const int null = ::open("/dev/null", O_RDONLY);
    if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 || ::dup2(report, 3) < 0 ||
        ::fcntl(3, F_SETFD, FD_CLOEXEC) < 0)
        ::_exit(127);
    ::close_range(4, ~0U, 0);
    // The service blocks its stop signals and ignores SIGPIPE; the program starts with defaults.
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &defaults, nullptr);
    sigset_t empty;
    sigemptyset(&empty);
    ::sigprocmask(SIG_SETMASK, &empty, nullptr);
    ::execve(file, argv, environ);
    // Why the program could not be started goes back through the pipe that a successful exec closes.
    const int error = errno;
    (void)!::write(3, &error, sizeof error);
    ::_exit(127);
}

}  // namespace

orvix_lib::Result<ProcessOutput> RenderProcesses::run(const std::string& program, const std::vector<std::string>& args) {
    const std::string file = locate(program);
    if (file.empty()) return fail(os_error_text(ENOENT));
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    int out_fds[2], err_fds[2];
    if (::pipe2(out_fds, O_CLOEXEC) != 0) return fail(last_os_error_text());
    UniqueFd out_read(out_fds[0]), out_write(out_fds[1]);
    if (::pipe2(err_fds, O_CLOEXEC) != 0) return fail(last_os_error_text());
    UniqueFd err_read(err_fds[0]), err_write(err_fds[1]);
    int report_fds[2];
    if (::pipe2(report_fds, O_CLOEXEC) != 0) return fail(last_os_error_text());
    UniqueFd report_read(report_fds[0]), report_write(report_fds[1]);

    const pid_t parent = ::getpid();
    pid_t pid = 0;
    {
        // Registered before end_all() can look, so that no group escapes it.
        std::lock_guard lock(mutex_);
        pid = ::fork();
        if (pid == 0) become(file.c_str(), argv.data(), out_write.get(), err_write.get(), report_write.get(), parent);
        if (pid < 0) return fail(last_os_error_text());
        ::setpgid(pid, pid);
        running_.insert(pid);
    }
    out_write.reset();
    err_write.reset();
    report_write.reset();
    int exec_error = 0;
    const bool unstarted = ::read(report_read.get(), &exec_error, sizeof exec_error) == sizeof exec_error;

    ProcessOutput output;
    orvix_lib::util::read_both_to_end(out_read.get(), err_read.get(), output.out, output.err);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    {
        std::lock_guard lock(mutex_);
        running_.erase(pid);
    }
    if (unstarted) return fail(os_error_text(exec_error));
    if (WIFEXITED(status)) output.exit_code = WEXITSTATUS(status);
    return output;
}

void RenderProcesses::end_all() {
    std::lock_guard lock(mutex_);
    for (const pid_t group : running_) ::kill(-group, SIGKILL);
}

}  // namespace orvix_service
