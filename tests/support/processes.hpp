#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace orvix_test {

// Whether a process has ended: gone, or a zombie that its parent has not reaped yet.
bool process_ended(pid_t pid);

// The children of a process whose name (as the kernel keeps it, cut to 15 characters) is `name`.
std::vector<pid_t> child_processes(pid_t parent, const std::string& name = {});

}  // namespace orvix_test
