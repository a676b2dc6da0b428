#pragma once

#include <mutex>
#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

#include "result.hpp"
#include "util/process.hpp"

namespace orvix_service {

// The programs that renders run, kept from outliving the service. Each runs as the leader of a
// process group of its own; the kernel kills it when the thread that started it ends (the whole
// service too, even by SIGKILL), and end_all() kills every group still running.
class RenderProcesses {
public:
    // Runs `program` (a path, or a name looked up on PATH) with `args`, standard input empty and
    // both outputs captured, and waits for it to end, as orvix_lib::util::run_process does.
    orvix_lib::Result<orvix_lib::util::ProcessOutput> run(const std::string& program,
                                                          const std::vector<std::string>& args);
    // Kills every process group that run() has started and not yet seen end.
    void end_all();

private:
    std::mutex mutex_;
    std::set<pid_t> running_;
};

}  // namespace orvix_service
