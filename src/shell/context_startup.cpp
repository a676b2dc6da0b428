/*
 * Runs the context builder on a thread with a stack of its own and hands the finished context back
 * to the caller, or ends the process.
 */
#include "shell/context_startup.hpp"

#include <cstdio>
#include <cstdlib>
#include <fmt/core.h>
#include <optional>

#include "util/named_thread.hpp"

namespace orvix_lib::run {

namespace {

[[noreturn]] void stop(const std::string& line) {
    // _Exit runs no destructors or exit handlers and need not flush streams, hence the explicit
    // flush.
    fmt::print(stderr, "{}\n", line);
    std::fflush(stderr);
    std::_Exit(101);
}

}  // namespace

shell::ApplicationContext create_context(shell::FrontEndAssets assets, ContextBuilder builder) {
    std::optional<Result<shell::ApplicationContext>> built;
    const auto started = util::run_on_thread("create-context", kContextStackBytes,
                                              [&] { built.emplace(builder(std::move(assets))); });
    // Must come before the next test: if the thread did not start, built is still empty.
    if (!started) stop("unable to create thread with 8MiB stack: " + started.error());
    if (!*built) stop("creating the application context failed: " + built->error());
    return std::move(**built);
}

}  // namespace orvix_lib::run
