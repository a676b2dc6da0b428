#pragma once

#include "shell/shell_setup.hpp"

// The shell sits below the commands, the task pool and the HTTP client in the layering; it names
// them only to be handed them at launch.
namespace orvix_lib::commands {
class Dispatcher;
}
namespace orvix_lib::runtime {
class TaskPool;
}
namespace orvix_lib::net {
class Client;
}

namespace orvix_lib::shell {

struct LaunchOptions {
    bool automation = false;  // allow WebDriver to drive the main view (tests only)
};

// Runs the platform's application until its window closes; answers the exit status. One instance
// per user session: a second launch hands its links to the running one and ends. Each platform's
// shell folder (shell/linux/) implements it.
int run_application(const ShellSetup& setup, const commands::Dispatcher& dispatcher, runtime::TaskPool& pool,
                    const net::Client& client, LaunchOptions options, int argc, char** argv);

}  // namespace orvix_lib::shell
