// orvix-invoke [--setting NAME=VALUE]... COMMAND [JSON-ARGS]
//
// Runs one command through the same dispatcher, state and task runtime that the window uses, waits
// for the answer and prints it as one line of compact JSON: exit 0 when the call resolved, 1 when
// it was rejected (the rejection, a JSON string, is printed), 2 when the invocation itself is wrong.
#include <cstdio>
#include <future>
#include <string>
#include <string_view>
#include <unistd.h>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "app_state.hpp"
#include "commands/registry.hpp"
#include "runtime/task_pool.hpp"
#include "util/json_text.hpp"

namespace {

[[noreturn]] void usage(std::string_view problem) {
    fmt::print(stderr, "orvix-invoke: {}\nusage: orvix-invoke [--setting NAME=VALUE]... COMMAND [JSON-ARGS]\n",
               problem);
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    orvix_lib::Settings settings = orvix_lib::Settings::builtin();
    int i = 1;
    for (; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg != "--setting") break;
        if (++i >= argc) usage("--setting needs NAME=VALUE");
        std::string_view pair = argv[i];
        const auto eq = pair.find('=');
        if (eq == std::string_view::npos) usage("--setting needs NAME=VALUE");
        if (auto set = settings.set(pair.substr(0, eq), std::string(pair.substr(eq + 1))); !set) usage(set.error());
    }
    if (i >= argc) usage("no command given");
    const std::string command = argv[i++];
    std::string args = i < argc ? argv[i++] : "{}";
    if (i < argc) usage("too many arguments");
    if (!nlohmann::json::accept(args)) usage("JSON-ARGS is not JSON");

    orvix_lib::AppState state;
    orvix_lib::runtime::TaskPool pool;
    orvix_lib::commands::Dispatcher dispatcher(state, settings, pool);

    std::promise<std::pair<bool, std::string>> answer;
    auto answered = answer.get_future();
    const bool handled = dispatcher.dispatch_command(command, std::move(args), [&](bool resolved, std::string text) {
        answer.set_value({resolved, std::move(text)});
    });
    if (!handled) answer.set_value({false, orvix_lib::util::json_quote(orvix_lib::commands::command_not_found(command))});

    auto [resolved, text] = answered.get();
    fmt::print("{}\n", text);
    std::fflush(stdout);
    // Tasks still running (none, normally) are abandoned, as when the application quits.
    _exit(resolved ? 0 : 1);
}
