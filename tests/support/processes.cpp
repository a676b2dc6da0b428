/*
 * Judges processes by their stat line under /proc, parsed afresh on each call, so an answer is a
 * snapshot that can be out of date at once.
 */
#include "support/processes.hpp"

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace orvix_test {

namespace {

// A process's name and state and its parent, from /proc/PID/stat; none once it is gone.
struct ProcessStat {
    std::string name;
    char state;
    pid_t parent;
};

std::optional<ProcessStat> process_stat(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    // The name is in parentheses and may itself hold any character.
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) return std::nullopt;
    // Cutting at the first '(' and the last ')' keeps odd names whole: "42 (a) b) S 7" gives the
    // name "a) b", state S and parent 7.
    ProcessStat stat{line.substr(open + 1, close - open - 1), '?', 0};
    std::istringstream rest(line.substr(close + 1));
    rest >> stat.state >> stat.parent;
    return stat;
}

}  // namespace

bool process_ended(pid_t pid) {
    const auto stat = process_stat(pid);
    return !stat || stat->state == 'Z';
}

std::vector<pid_t> child_processes(pid_t parent, const std::string& name) {
    std::vector<pid_t> children;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const auto file = entry.path().filename().string();
        // /proc also holds entries such as "self" and "meminfo", on which stoi would throw.
        if (file.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = std::stoi(file);
        const auto stat = process_stat(pid);
        // A process can end between the listing and the read, which leaves no stat to judge. An
        // empty name matches every child.
        if (stat && stat->parent == parent && stat->state != 'Z' && (name.empty() || stat->name == name))
            children.push_back(pid);
    }
    return children;
}

}  // namespace orvix_test
