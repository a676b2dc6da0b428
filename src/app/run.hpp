#pragma once

// `run` is also the namespace of the context builder (run::inner), so the start-up function
// lives inside it.
namespace orvix_lib::run {

// The program's start-up: the shared state, the dispatcher, the application context on its own
// thread, then the window's event loop for the rest of the process. Never returns.
[[noreturn]] void run(int argc, char** argv);

}  // namespace orvix_lib::run
