#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "app_state.hpp"
#include "commands/registry.hpp"
#include "runtime/task_pool.hpp"
#include "settings.hpp"

namespace orvix_test {

// How a command call ended, as the page would see it.
struct Answer {
    bool resolved = false;
    std::string text;  // compact JSON: the result, or the rejection (a JSON string)

    nlohmann::json json() const { return nlohmann::json::parse(text); }
    // The rejection's message (the JSON string's content).
    std::string error() const;
};

// The real dispatcher with its own state and task pool, for calling commands the way the page does.
class Harness {
public:
    explicit Harness(orvix_lib::Settings settings = orvix_lib::Settings::builtin());

    // Calls a command and waits for its answer. An unknown name answers the shell's rejection.
    Answer call(const std::string& name, const std::string& args_json = "{}");
    Answer call(const std::string& name, const nlohmann::json& args) { return call(name, args.dump()); }

    orvix_lib::AppState state;
    orvix_lib::runtime::TaskPool pool;
    orvix_lib::Dispatcher dispatcher;
};

// Runs the headless runner (orvix-invoke) as a child process; answers its output line and exit code.
struct ProcessResult {
    int exit_code = -1;
    std::string out;
    std::string err;
};
ProcessResult run_invoke(const std::vector<std::string>& args);

}  // namespace orvix_test
