#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "app_state.hpp"
#include "runtime/task_pool.hpp"
#include "settings/settings.hpp"

namespace orvix_lib::commands {

// Answers a page's call exactly once: resolved with the result's compact JSON text, or rejected
// with a JSON string (the error message).
using Reply = std::move_only_function<void(bool resolved, std::string json_text)>;

// The program's own 22 commands. The shell hands every call of a name without a plug-in prefix to
// dispatch_command.
class Dispatcher {
public:
    Dispatcher(const AppState& state, Settings settings, runtime::TaskPool& pool)
        : state_(state), settings_(std::move(settings)), pool_(pool) {}

    // Compares the name exactly; on a match starts the command's task, which reads `args_json`,
    // runs the body and answers through `reply`, and answers true. Otherwise drops the call and
    // answers false: the shell then rejects it with "Command {} not found".
    bool dispatch_command(std::string_view name, std::string args_json, Reply reply) const;

    const Settings& settings() const { return settings_; }

private:
    const AppState& state_;
    Settings settings_;
    runtime::TaskPool& pool_;
};

// The names of the 22 commands, in the order of the command table.
std::span<const std::string_view> command_names();

// The shell's rejection of a name that no command has.
std::string command_not_found(std::string_view name);

// Whether a call of this command starts a job that a remote service charges for. Its answer is the
// only record of that job: the program's end waits for it, and starts no new one.
bool starts_paid_job(std::string_view name);

}  // namespace orvix_lib::commands
