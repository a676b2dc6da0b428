#pragma once

#include <future>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>

#include "app_state.hpp"
#include "commands/registry.hpp"
#include "runtime/task_pool.hpp"
#include "settings/settings.hpp"

namespace orvix_test {

// How a command call ended, as the page would see it.
struct Answer {
    bool resolved = false;
    std::string text;  // compact JSON: the result, or the rejection (a JSON string)

    nlohmann::json json() const { return nlohmann::json::parse(text); }
    // The rejection's message (the JSON string's content).
    std::string error() const;
};

// A rejected call whose message is `error`, or, with `prefix`, begins with it and goes on with the
// cause's own text (the system's or a peer's wording, which the test does not fix).
inline void expect_rejection(const Answer& answer, const std::string& error, bool prefix) {
    EXPECT_FALSE(answer.resolved);
    if (prefix) {
        EXPECT_TRUE(answer.error().starts_with(error)) << answer.error();
        EXPECT_GT(answer.error().size(), error.size()) << "the cause's own text follows";
    } else {
        EXPECT_EQ(answer.error(), error);
    }
}

// The real dispatcher with its own state and task pool, for calling commands the way the page does.
class Harness {
public:
    explicit Harness(orvix_lib::Settings settings = orvix_lib::Settings::builtin());

    // Calls a command and waits for its answer. An unknown name answers the shell's rejection.
    Answer call(const std::string& name, const std::string& args_json = "{}");
    Answer call(const std::string& name, const nlohmann::json& args) { return call(name, args.dump()); }
    // Starts a call without waiting for it, for calls that must run side by side.
    std::future<Answer> start(const std::string& name, const std::string& args_json);
    std::future<Answer> start(const std::string& name, const nlohmann::json& args) { return start(name, args.dump()); }

    orvix_lib::AppState state;
    orvix_lib::runtime::TaskPool pool;
    orvix_lib::commands::Dispatcher dispatcher;
};

// Runs the headless runner (orvix-invoke) as a child process; answers its output line and exit code.
struct ProcessResult {
    int exit_code = -1;
    std::string out;
    std::string err;
};
ProcessResult run_invoke(const std::vector<std::string>& args);

}  // namespace orvix_test
