#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "result.hpp"

namespace orvix_lib::util {

// How a waited-for child process ended and what it wrote.
struct ProcessOutput {
    std::optional<int> exit_code;  // none when a signal ended it
    std::string out;
    std::string err;

    bool succeeded() const { return exit_code == 0; }
};

// Runs `program` with `args` (never through a shell), standard input empty, standard output and
// standard error captured, and waits for it to end. A program name without "/" is looked up on
// PATH. Fails with the operating system's text when the program cannot be started.
//
// Where a program comes from is the seam for tests: callers locate it by path or on PATH, so a
// test puts a stand-in script there when the real program cannot show a fault.
Result<ProcessOutput> run_process(const std::string& program, const std::vector<std::string>& args);

// Starts `program` with `args`, sharing this process's standard streams, and does not wait for it.
// A background thread collects its exit status so that it never lingers as a zombie.
Result<void> start_detached(const std::string& program, const std::vector<std::string>& args);

// How a program ended: its exit status, or the signal that ended it.
struct ProcessEnd {
    std::optional<int> exit_code;  // none when a signal ended it
    int signal = 0;
};

// Starts `program` like start_detached, then waits at most `grace` for it to end: answers how it
// ended, or none when it still runs by then. For a program that may end at once with a verdict or
// keep running for as long as what it started (a browser) runs. Either way it is collected when it
// ends.
Result<std::optional<ProcessEnd>> start_watched(const std::string& program, const std::vector<std::string>& args,
                                                std::chrono::milliseconds grace);

// Reads a child's standard output and standard error to their end at once, so that a child
// filling one pipe never blocks on it while we wait on the other.
void read_both_to_end(int out_fd, int err_fd, std::string& out, std::string& err);

// A path as an argument that no program can mistake for an option: "./" in front of a path
// beginning with "-", every other path unchanged.
std::string path_argument(std::string path);

}  // namespace orvix_lib::util
